#include "web/file_hashes.h"

#include <chrono>
#include <future>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/ledger.h"
#include "net/errors.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;

asio::awaitable<std::vector<std::string>> hash_files(std::vector<fs::path> paths) {
  auto job = std::async(std::launch::async, [paths] {
    std::vector<std::string> out;
    for (const auto& p : paths) out.push_back(batch_store::sha256_file(p));
    return out;
  });
  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (job.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (std::chrono::steady_clock::now() > deadline) throw net::HttpError(500, "hashing the videos took too long");
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
  co_return job.get();
}

}  // namespace zentrel::web
