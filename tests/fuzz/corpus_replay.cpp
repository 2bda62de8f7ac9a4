// Replays every file of a target's corpus through the entry point the fuzzer drives, so that the
// normal build covers the corpus (and every input a fuzzer once failed on) without libFuzzer.
//   fuzz_corpus_replay <target> <corpus folder>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_targets.h"

namespace {

struct Target {
  std::string_view name;
  void (*run)(std::string_view);
};

constexpr Target kTargets[] = {
    {"job_json", zentrel::fuzz::job_json},
    {"config", zentrel::fuzz::config},
    {"http_request", zentrel::fuzz::http_request},
    {"multipart", zentrel::fuzz::multipart},
    {"range_header", zentrel::fuzz::range_header},
    {"cookies", zentrel::fuzz::cookies},
    {"cdp_message", zentrel::fuzz::cdp_message},
    {"script_result", zentrel::fuzz::script_result},
};

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <target> <corpus folder>\n", argv[0]);
    return 2;
  }
  auto target = std::find_if(std::begin(kTargets), std::end(kTargets),
                             [&](const Target& t) { return t.name == argv[1]; });
  if (target == std::end(kTargets)) {
    std::fprintf(stderr, "unknown fuzz target %s\n", argv[1]);
    return 2;
  }
  std::vector<fs::path> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(argv[2], ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (ec || files.empty()) {
    std::fprintf(stderr, "no corpus files in %s\n", argv[2]);
    return 1;
  }
  std::sort(files.begin(), files.end());
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", file.filename().c_str());
    target->run(data);
  }
  std::printf("%s: %zu inputs replayed\n", argv[1], files.size());
  return 0;
}
