#pragma once
// Runs one coroutine to its end on a loop that also carries the servers a test started, then
// returns its result (or throws its failure). Header-only.
#include <exception>
#include <optional>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace zentrel::testing {

template <typename T>
T await_on(boost::asio::io_context& io, boost::asio::awaitable<T> work) {
  std::optional<T> result;
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e, T value) {
    failure = e;
    if (!e) result.emplace(std::move(value));
    done = true;
  });
  while (!done && io.run_one() > 0) {
  }
  io.restart();
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

inline void await_on(boost::asio::io_context& io, boost::asio::awaitable<void> work) {
  std::exception_ptr failure;
  bool done = false;
  boost::asio::co_spawn(io, std::move(work), [&](std::exception_ptr e) {
    failure = e;
    done = true;
  });
  while (!done && io.run_one() > 0) {
  }
  io.restart();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace zentrel::testing
