#pragma once
// A loopback stand-in of the upload page: serves the page files of sim/upload_page, fills in the
// scenario that the page plays, records what the page reported when a video was posted or saved
// as a draft, and sends profiles that are signed out to a sign-in page.
//
// Scenarios are "key=value;key=value" texts (see sim/upload_page/app.js for the keys). Each request
// of the page is played with the scenario of its account, found in this order: the query's
// "zsim_account", the cookie "zsim_account", the token "ZsimAccount/<name>" in the User-Agent
// header. A "zsim" query parameter adds settings over the account's scenario.
//
// "/zsim/account?name=<account>" sets that cookie: a browser that opens it as its start page plays
// the account's scenario from then on. While accounts are configured, an upload page request that
// names no account is sent round again (302, 300 ms apart, up to 10 times), so that a first request
// racing the start page still finds its cookie.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <nlohmann/json.hpp>

namespace zentrel::sim {

using Scenario = std::map<std::string, std::string>;

// "a=1;b=x" -> {a: 1, b: x}; empty pieces are skipped.
Scenario parse_scenario(const std::string& text);

class UploadPageServer {
 public:
  // Page files are read from `files_dir`, or, when empty, from the environment variable
  // ZENTREL_UPLOAD_PAGE_DIR, else sim/upload_page of the source tree.
  explicit UploadPageServer(boost::asio::any_io_executor ex, std::filesystem::path files_dir = {});
  ~UploadPageServer();
  UploadPageServer(const UploadPageServer&) = delete;
  UploadPageServer& operator=(const UploadPageServer&) = delete;

  // Binds at once (port 0: any free port) and serves on the executor until stop().
  void start(std::uint16_t port = 0, const std::string& host = "127.0.0.1");
  void stop();

  std::uint16_t port() const;
  std::string base_url() const;    // "http://127.0.0.1:PORT"
  std::string upload_url() const;  // the upload page's address, as the configuration holds it

  void set_default_scenario(Scenario scenario);
  void set_account_scenario(const std::string& account, Scenario scenario);

  // Chromium flags that make every request of a browser carry the account's name.
  static std::vector<std::string> chromium_flags_for(const std::string& account);

  // What the page reported, in order: {"id", "kind" ("post" or "draft"), "account", "caption",
  // "file", "product", "music", "privacy", "schedule", "aigc", "commercial", "content_check", ...}.
  std::vector<nlohmann::json> posts() const;
  std::vector<nlohmann::json> posts_of(const std::string& account) const;
  // How many times a video of this file name was posted (drafts not counted).
  int posts_of_file(const std::string& file) const;
  // Number of times the upload page itself was served.
  int page_loads() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace zentrel::sim
