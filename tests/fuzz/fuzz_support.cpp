/*
 * Turns logging off once per process and builds, on first use, one temporary folder of small files
 * that later calls share.
 */
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

#include <unistd.h>

#include "base/log.h"
#include "fuzz_targets.h"

namespace zentrel::fuzz {

namespace fs = std::filesystem;

void quiet_logs() {
  static const bool done = [] {
    log::set_level(spdlog::level::off);
    return true;
  }();
  (void)done;
}

namespace {

void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

}  // namespace

const fs::path& fixture_dir() {
  static const fs::path dir = [] {
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable string; afterwards
    // it holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "zentrel-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    fs::path d = pattern;
    write(d / "files" / "empty.bin", "");
    write(d / "files" / "one.bin", "x");
    write(d / "files" / "kilo.bin", std::string(1000, 'k'));
    write(d / "static" / "app.js", "console.log('app');\n");
    write(d / "static" / "css" / "styles.css", "body { margin: 0 }\n");
    // Lies beside static/, one level above the folder the router mounts, so an answer naming it
    // would have left the served root.
    write(d / "outside.txt", "never served\n");
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fixture_dir(), ec);
    });
    return d;
  }();
  return dir;
}

}  // namespace zentrel::fuzz
