// Times one job of the engine or the straightforward reference on a gray
// image, for scripts/bench. Prints one JSON line with the median.
//
//   fenwire_compare --impl engine|reference --job JOB (--size N | --input F.pgm)
//                   [--reps R] [--threads T]
// JOB: pipeline-sobel, pipeline-none (threshold 128, thinning, white target),
//      edge-<mode> (the edge stage alone: thinning off), thin-sobel, thin-none
//      (the thinning stage alone on its binarized input).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench_util.h"
#include "fenwire/params.h"
#include "reference.h"
#include "reference_adapter.h"

namespace {

int mode_of(const std::string& m) {
  const fw::OperatorInfo* op = fw::find_operator(std::string_view(m));
  return op != nullptr ? op->mode : -1;
}

int usage() {
  std::fprintf(stderr,
               "usage: fenwire_compare --impl engine|reference --job JOB "
               "(--size N | --input F.pgm) [--reps R] [--threads T]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string impl = "engine", job, input;
  size_t size = 0;
  int reps = 5, threads = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string k = argv[i], v = argv[i + 1];
    if (k == "--impl") impl = v;
    else if (k == "--job") job = v;
    else if (k == "--input") input = v;
    else if (k == "--size") size = std::strtoull(v.c_str(), nullptr, 10);
    else if (k == "--reps") reps = std::atoi(v.c_str());
    else if (k == "--threads") threads = std::atoi(v.c_str());
    else return usage();
  }
  if (job.empty() || (size == 0 && input.empty()) || reps < 1) return usage();
  fwbench::set_threads(threads);
  const bool ref = impl == "reference";
  fwbench::Gray img = input.empty() ? fwbench::photo(size) : fwbench::read_pgm(input);
  if (img.w == 0) {
    std::fprintf(stderr, "fenwire_compare: cannot read %s\n", input.c_str());
    return 1;
  }
  LineVals v;
  v.threshold = 128;
  v.amount = 128;
  v.color = 255;
  v.thinning = 1;
  bool thin_only = false;
  if (job.rfind("pipeline-", 0) == 0) {
    v.mode = mode_of(job.substr(9));
  } else if (job.rfind("edge-", 0) == 0) {
    v.mode = mode_of(job.substr(5));
    v.thinning = 0;
  } else if (job.rfind("thin-", 0) == 0) {
    v.mode = mode_of(job.substr(5));
    thin_only = true;
  } else {
    return usage();
  }
  if (v.mode < 0) return usage();
  std::vector<uint8_t> input_buf =
      thin_only ? fwbench::thinning_input(img, v) : img.px;
  // Peak memory the job adds on top of its input block (kB): the process
  // peak before the first run, with every buffer of this tool in place,
  // against the peak after the last.
  std::vector<uint8_t> work = input_buf;
  // VmHWM, not getrusage: a process started by a big one (Python) inherits
  // that one's peak in ru_maxrss.
  auto peak_kb = [] {
    std::FILE* f = std::fopen("/proc/self/status", "r");
    long kb = 0;
    if (f == nullptr) return kb;
    char line[256];
    while (std::fgets(line, sizeof line, f) != nullptr)
      if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(f);
    return kb;
  };
  const long peak_before = peak_kb();
  std::vector<double> times;
  // One untimed run first when timing several (thread pool, page faults).
  for (int r = reps > 1 ? -1 : 0; r < reps; ++r) {
    work = input_buf;
    const auto t0 = std::chrono::steady_clock::now();
    if (thin_only) {
      if (ref)
        ref::thinning(work.data(), img.w + 2, img.h + 2, true, fwtest::ref_vals(v), nullptr);
      else
        fwbench::thin(work.data(), img.w + 2, img.h + 2, v);
    } else if (ref) {
      ref::apply_filter(work.data(), 0, img.w, 0, img.h, 1, 1, true, false,
                        false, fwtest::ref_vals(v), nullptr);
    } else {
      fwbench::run(work.data(), img.w, img.h, fw::Layout::kGray, v);
    }
    const auto t1 = std::chrono::steady_clock::now();
    if (r >= 0) times.push_back(std::chrono::duration<double>(t1 - t0).count());
  }
  std::vector<double> s = times;
  std::sort(s.begin(), s.end());
  const double median = s.size() % 2 ? s[s.size() / 2]
                                     : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  size_t checksum = 0;
  for (size_t k = 0; k < work.size(); ++k) checksum = checksum * 31 + work[k];
  const long extra_kb = peak_kb() - peak_before;
  const size_t perimeter =
      thin_only ? fwbench::perimeter(input_buf, img.w + 2, img.h + 2) : 0;
  std::printf("{\"impl\": \"%s\", \"job\": \"%s\", \"width\": %zu, \"height\": %zu, "
              "\"reps\": %d, \"median\": %.6f, \"min\": %.6f, \"checksum\": %zu, "
              "\"extra_kb\": %ld, \"perimeter\": %zu}\n",
              impl.c_str(), job.c_str(), img.w, img.h, reps, median, s[0], checksum,
              extra_kb, perimeter);
  return 0;
}
