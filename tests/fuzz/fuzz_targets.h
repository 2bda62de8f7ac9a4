#pragma once
// Entry points that feed one input of outside bytes to one reader of the program. The libFuzzer
// programs (make fuzz) and the corpus replay test call the same functions.
//
// An input the reader refuses with its own error is a pass. A crash, a sanitizer report, an
// exception the reader's callers do not expect, or a broken property (FUZZ_CHECK) is a finding.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace zentrel::fuzz {

void job_json(std::string_view data);      // a batch record as read from job.json
void config(std::string_view data);        // config/publish.yaml and the typed settings
void http_request(std::string_view data);  // raw bytes on the dashboard's socket, through the router
void multipart(std::string_view data);     // a Content-Type line, then a multipart body
void range_header(std::string_view data);  // a Range header against files of a few sizes
void cookies(std::string_view data);       // Cookie header lines
void cdp_message(std::string_view data);   // messages from the browser's DevTools socket
void script_result(std::string_view data); // the reply to a page-script evaluation

// Once per process: logging off (a fuzzer runs millions of inputs), and a private folder holding
// the files that the file-answering entry points serve, removed at exit.
void quiet_logs();
const std::filesystem::path& fixture_dir();

[[noreturn]] inline void check_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "fuzz check failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

}  // namespace zentrel::fuzz

#define FUZZ_CHECK(cond) \
  ((cond) ? (void)0 : ::zentrel::fuzz::check_failed(#cond, __FILE__, __LINE__))
