// What the fuzz targets share: the check of a target's rules, and the bytes of an input fed to a
// reader of a descriptor. A broken rule throws, which ends a fuzzing run as a crash (libFuzzer keeps
// the input) and fails the replay test with the rule's text.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "core/async/runtime.h"
#include "core/json/json_build.h"
#include "core/json/json_nesting.h"
#include "core/platform/fd.h"

namespace zephrin::fuzz {

struct RuleBroken : std::logic_error {
  using std::logic_error::logic_error;
};

inline void expect(bool holds, const std::string& rule) {
  if (!holds) throw RuleBroken(rule);
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// Whether `v` holds an infinity, as the parser reads a number past a double's range.
inline bool holds_infinity(const core::json::Json& v) {
  if (v.is_number_float()) return std::isinf(v.get<double>());
  if (v.is_array() || v.is_object())
    for (const core::json::Json& child : v)
      if (holds_infinity(child)) return true;
  return false;
}

/// Whether the one JSON parser takes `text`, for a text that a strict record reader took: only JSON
/// may read. Texts nested deeper than `max_depth`, which the parser is never given, and those it
/// refuses only for a number past a double's range (which a reader that skips a value need not
/// look at, and which the parser is to read as ±infinity), count as taken.
inline bool parser_takes(std::string_view text, std::size_t max_depth = core::json::kDefaultMaxDepth) {
  if (!core::json::json_nesting_within(text, max_depth)) return true;
  try {
    (void)core::json::build_json(text);
    return true;
  } catch (const core::json::Json::out_of_range&) {
    return true;
  } catch (const core::json::Json::exception&) {
    return false;
  }
}

/// The runtime every input of a target runs on, made once: a runtime per input would cost more than
/// the reading under test.
inline core::async::Runtime& shared_runtime() {
  static core::async::Runtime runtime(2);
  return runtime;
}

inline core::platform::Pipe pipe_or_throw() {
  auto pipe = core::platform::make_pipe();
  if (!pipe) throw std::runtime_error(pipe.error().text());
  return std::move(*pipe);
}

/// A pipe whose read end yields `bytes`, then ends. A thread of its own writes them, so an input of
/// any size fits; it stops early when the reader closes its end.
class FedPipe {
 public:
  explicit FedPipe(std::string bytes) : pipe_(pipe_or_throw()), bytes_(std::move(bytes)) {
    // A reader that stops early closes its end under the writer.
    static const bool sigpipe_ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    (void)sigpipe_ignored;
    writer_ = std::thread([this] {
      std::size_t done = 0;
      while (done < bytes_.size()) {
        const ssize_t n = ::write(pipe_.write.get(), bytes_.data() + done, bytes_.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
      }
      pipe_.write.reset();
    });
  }
  FedPipe(const FedPipe&) = delete;
  FedPipe& operator=(const FedPipe&) = delete;
  ~FedPipe() { writer_.join(); }

  /// The read end, for the reader under test to own.
  core::platform::Fd take_read_end() { return std::move(pipe_.read); }

 private:
  core::platform::Pipe pipe_;
  std::string bytes_;
  std::thread writer_;
};

/// A pipe whose write end the code under test owns; a thread of its own reads everything written to
/// it until that end closes.
class DrainedPipe {
 public:
  DrainedPipe() : pipe_(pipe_or_throw()) {
    reader_ = std::thread([this] {
      char chunk[8192];
      for (;;) {
        const ssize_t n = ::read(pipe_.read.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes_.append(chunk, static_cast<std::size_t>(n));
      }
    });
  }
  DrainedPipe(const DrainedPipe&) = delete;
  DrainedPipe& operator=(const DrainedPipe&) = delete;
  ~DrainedPipe() {
    if (reader_.joinable()) reader_.join();
  }

  core::platform::Fd take_write_end() { return std::move(pipe_.write); }

  /// Everything written, once the write end is closed.
  const std::string& bytes() {
    if (reader_.joinable()) reader_.join();
    return bytes_;
  }

 private:
  core::platform::Pipe pipe_;
  std::string bytes_;
  std::thread reader_;
};

}  // namespace zephrin::fuzz
