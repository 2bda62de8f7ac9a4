#pragma once
// One headless Chromium shared by a whole test program, and a helper that runs a test body on a
// fresh page of it. Header-only: the test program links zentrel_cdp and zentrel_sim.
#include <exception>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <gtest/gtest.h>

#include "cdp/browser.h"
#include "sim/chromium_process.h"
#include "support/temp_dir.h"

namespace zentrel::testing {

// Register with ::testing::AddGlobalTestEnvironment(new SharedChromium); then SharedChromium::get().
class SharedChromium : public ::testing::Environment {
 public:
  void SetUp() override { instance() = sim::ChromiumProcess::launch(); }
  void TearDown() override { instance().reset(); }
  static sim::ChromiumProcess& get() { return *instance(); }

 private:
  static std::unique_ptr<sim::ChromiumProcess>& instance() {
    static std::unique_ptr<sim::ChromiumProcess> p;
    return p;
  }
};

// Runs a coroutine to its end on a loop of its own and returns its result (or rethrows).
template <class Awaitable>
auto run_on_loop(Awaitable aw) {
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
  io.run();
  return fut.get();
}

// Writes `html` to page.html in a fresh folder, opens it in a new page of the shared browser and
// runs body(page, folder); then closes the page and detaches, whatever the body did.
template <class Body>
void with_page(const std::string& html, Body body) {
  TempDir dir("zentrel-page");
  auto file = dir.write("page.html", html);
  auto run = [&]() -> boost::asio::awaitable<void> {
    cdp::Browser browser = co_await cdp::Browser::connect(SharedChromium::get().http_url());
    auto contexts = co_await browser.contexts();
    cdp::Page page = co_await browser.new_page(contexts.front());
    std::exception_ptr failure;
    try {
      co_await page.goto_url("file://" + file.string());
      co_await body(page, dir);
    } catch (...) {
      failure = std::current_exception();
    }
    co_await page.close();
    co_await browser.detach();
    if (failure) std::rethrow_exception(failure);
  };
  run_on_loop(run());
}

}  // namespace zentrel::testing
