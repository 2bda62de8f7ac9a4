#include "web/file_hashes.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "batch_store/content_hash.h"
#include "net/errors.h"

namespace zentrel::web {
namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace {

// What the hashing thread and the waiting request share. The thread owns a reference, so a request
// that gives up (time-out, cancellation) leaves at once and the thread ends at its next chunk.
struct HashRun {
  std::atomic<bool> abandon{false};
  std::mutex mutex;
  bool done = false;
  std::vector<std::string> hashes;
  std::exception_ptr failure;
};

// Tells the thread to stop when the waiting request ends, however it ends.
struct Abandoner {
  std::shared_ptr<HashRun> run;
  ~Abandoner() { run->abandon.store(true); }
};

}  // namespace

asio::awaitable<std::vector<std::string>> hash_files(std::vector<fs::path> paths) {
  auto run = std::make_shared<HashRun>();
  // A thread of its own, never joined from the loop: waiting for a thread (or destroying a
  // std::async future) there would hold every request and the worker until the hash ended.
  std::thread([run, paths = std::move(paths)] {
    std::vector<std::string> out;
    std::exception_ptr failure;
    try {
      for (const auto& p : paths) out.push_back(batch_store::sha256_file(p, &run->abandon));
    } catch (...) {
      failure = std::current_exception();
    }
    batch_store::release_hashing_state_of_this_thread();
    std::lock_guard lock(run->mutex);
    run->hashes = std::move(out);
    run->failure = failure;
    run->done = true;
  }).detach();
  const Abandoner abandon_on_exit{run};

  asio::steady_timer timer(co_await asio::this_coro::executor);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  for (;;) {
    {
      std::lock_guard lock(run->mutex);
      if (run->done) {
        if (run->failure) std::rethrow_exception(run->failure);
        co_return std::move(run->hashes);
      }
    }
    if (std::chrono::steady_clock::now() > deadline) throw net::HttpError(500, "hashing the videos took too long");
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace zentrel::web
