/*
 * Hands the archive to a Python script and turns the JSON it prints into member records. Archives
 * held in memory are first written to a temporary folder and then take the same path.
 */
#include "support/zip_contents.h"

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace zentrel::testing {

namespace {

// testzip reads every member and names the first with a bad CRC; SystemExit with a text prints it
// to stderr and exits with 1. Members above the limit keep empty text and 0 code points.
const char* kScript = R"PY(
import json, sys, zipfile
path, limit = sys.argv[1], int(sys.argv[2])
out = []
with zipfile.ZipFile(path) as z:
    bad = z.testzip()
    if bad is not None:
        raise SystemExit("bad CRC in " + bad)
    for info in z.infolist():
        m = {"name": info.filename, "size": info.file_size,
             "deflated": info.compress_type == zipfile.ZIP_DEFLATED, "text": "", "code_points": 0}
        if info.file_size <= limit:
            t = z.read(info).decode("utf-8", errors="replace")
            m["text"] = t
            m["code_points"] = len(t)
        out.append(m)
sys.stdout.write(json.dumps(out))
)PY";

// Inside single quotes the shell leaves everything alone but the quote itself, so that one is
// closed, escaped and reopened: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

}  // namespace

std::vector<ZipMember> inspect_zip(const std::filesystem::path& zip, std::uint64_t text_limit) {
  // stderr joins the output so that the exception below can carry Python's own message.
  std::string cmd = "python3 -c " + shell_quote(kScript) + " " + shell_quote(zip.string()) + " " +
                    std::to_string(text_limit) + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("cannot run python3");
  std::string out;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The pipe is read to its end first, as a child blocked on a full pipe would never exit.
  int rc = ::pclose(p);
  if (rc != 0) throw std::runtime_error("python zipfile failed: " + out);
  auto j = nlohmann::json::parse(out);
  std::vector<ZipMember> members;
  for (const auto& m : j) {
    members.push_back({m["name"].get<std::string>(), m["size"].get<std::uint64_t>(),
                       m["deflated"].get<bool>(), m["text"].get<std::string>(),
                       m["code_points"].get<std::uint64_t>()});
  }
  return members;
}

std::vector<ZipMember> inspect_zip_bytes(const std::string& bytes, std::uint64_t text_limit) {
  // The folder must outlive the inspection; it is removed on return.
  TempDir dir("zentrel-zip");
  auto path = dir.write("bundle.zip", bytes);
  return inspect_zip(path, text_limit);
}

std::vector<std::string> member_names(const std::vector<ZipMember>& members) {
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  return names;
}

}  // namespace zentrel::testing
