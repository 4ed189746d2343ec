// Loops cloned for AVX2 and picked at load time; integer only, so every
// clone gives the same bytes.
#pragma once

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define FW_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define FW_CLONES
#endif
