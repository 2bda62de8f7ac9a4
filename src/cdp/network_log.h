#pragma once
// The responses one page receives from one origin, as the Network domain reports them: method,
// path without query, status and the time from the request to its response. Query strings,
// headers and bodies are never kept, so the record holds no token or personal data of the page.
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdp/page.h"

namespace zentrel::cdp {

struct NetworkResponse {
  std::string method;
  std::string path;  // without query and fragment
  int status = 0;
  double duration_ms = 0;
};

class NetworkLog {
 public:
  // Starts recording the page's responses whose scheme, host and port are those of `origin_url`;
  // recording ends when the log is dropped or the page closes.
  NetworkLog(const Page& page, const std::string& origin_url);
  ~NetworkLog();
  NetworkLog(const NetworkLog&) = delete;
  NetworkLog& operator=(const NetworkLog&) = delete;

  const std::vector<NetworkResponse>& responses() const;
  // [{"method", "path", "status", "duration_ms"}, ...] in the order the responses arrived.
  nlohmann::ordered_json to_json() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zentrel::cdp
