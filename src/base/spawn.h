#pragma once
// Work started on the loop on its own, whose failure nobody awaits: it is logged and goes no
// further.
#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

#include "base/describe.h"
#include "base/log.h"

namespace zentrel::base {

// Starts `work` on the executor. When it ends by a failure, "<what>: <message>" is logged on the
// logger at the level (a warning unless said otherwise); its result, if any, is dropped.
template <class T>
void spawn_logged(const boost::asio::any_io_executor& ex, boost::asio::awaitable<T> work, log::Logger logger,
                  std::string what, spdlog::level::level_enum level = spdlog::level::warn) {
  auto report = [logger = std::move(logger), what = std::move(what), level](std::exception_ptr e) {
    if (e) logger->log(level, "{}: {}", what, describe(e));
  };
  if constexpr (std::is_void_v<T>) {
    boost::asio::co_spawn(ex, std::move(work), std::move(report));
  } else {
    boost::asio::co_spawn(ex, std::move(work), [report = std::move(report)](std::exception_ptr e, T) { report(e); });
  }
}

}  // namespace zentrel::base
