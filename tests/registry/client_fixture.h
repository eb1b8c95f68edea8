// A registry client over the fakes: answers by address from a table the test fills, a virtual
// monotonic clock, a wall clock the test sets, and a cache folder of its own.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "core/async/runtime.h"
#include "registry/crates_client.h"
#include "tests/registry/fakes.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::registry::testing_fakes {

inline constexpr const char* kApi = "https://registry.test/api/v1";
inline constexpr const char* kIndex = "https://index.test";

class ClientFixture : public testing::Test {
 protected:
  using Answer = core::Result<TransportReply>;

  ClientFixture() { test::LogCapture::instance().take(); }

  /// Answers `url` with `answer` from now on; unknown addresses get a 404.
  void answer(const std::string& url, Answer a) {
    std::lock_guard lock(mutex_);
    answers_[url] = std::move(a);
  }

  std::shared_ptr<CratesClient> client(CratesClientConfig config) {
    return std::make_shared<CratesClient>(std::move(config), transport_, pacing_clock_, [this] { return now_.load(); });
  }
  std::shared_ptr<CratesClient> client() { return client(config()); }
  CratesClientConfig config() const {
    CratesClientConfig c;
    c.cache_dir = cache_dir();
    c.api_base = kApi;
    c.index_base = kIndex;
    return c;
  }
  std::filesystem::path cache_dir() const { return temp_.path() / "crates-cache"; }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cache_dir(), ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  /// The events at INFO and above logged since the last call (every request logs a DEBUG line).
  static std::vector<test::LoggedEvent> events() {
    auto all = test::LogCapture::instance().take();
    std::erase_if(all, [](const test::LoggedEvent& e) { return e.level < core::log::Level::Info; });
    return all;
  }

  template <class T>
  T run(core::async::awaitable<T> work) {
    return runtime_.block_on(std::move(work));
  }

  test::TempDir temp_;
  std::atomic<std::uint64_t> now_{1'700'000'000};
  std::shared_ptr<VirtualClock> pacing_clock_ = std::make_shared<VirtualClock>();
  std::mutex mutex_;
  std::map<std::string, Answer> answers_;
  std::shared_ptr<FakeTransport> transport_ =
      std::make_shared<FakeTransport>(*pacing_clock_, [this](const std::string& url) {
        std::lock_guard lock(mutex_);
        auto it = answers_.find(url);
        return it == answers_.end() ? Answer(reply(404, "{\"errors\":[]}")) : it->second;
      });
  core::async::Runtime runtime_{4};
};

}  // namespace zephrin::registry::testing_fakes
