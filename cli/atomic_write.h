// Writing a file so that it is either whole or not there.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

// Writes `path` through `write` (which fills the file and returns false with
// a reason, errno set for a system error): an unnamed or hidden file in
// its folder, flushed to disk and renamed over it.
// Writes all `size` bytes to `fd`, going on after interruptions; false with
// errno set when a write fails.
bool write_all(int fd, const void* data, size_t size);

bool save_atomic(const std::string& path,
                 const std::function<bool(int fd, std::string& why)>& write,
                 std::string& error);
