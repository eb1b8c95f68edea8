/*
 * Collects a response body in memory, decoding it piece by piece under a size limit. The factory
 * picks a decoder by encoding name; the caller then feeds it each piece and calls finish to learn
 * whether the body was complete. A refused piece means too much output or bad data, and too_large
 * tells which.
 */
#include "registry/content_decoder.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>

#include "core/text/white_space.h"

namespace zephrin::registry {
namespace {

class Identity final : public ContentDecoder {
 public:
  explicit Identity(std::size_t max) : max_(max) {}
  bool feed(std::string_view bytes) override {
    // Subtracting cannot wrap, as output_ is kept within max_: with a limit of 10 and 8 held, 2
    // bytes fit and 3 are refused.
    if (bytes.size() > max_ - output_.size()) return !(too_large_ = true);
    output_.append(bytes);
    return true;
  }
  bool finish() override { return true; }
  bool too_large() const override { return too_large_; }

 private:
  std::size_t max_;
  bool too_large_ = false;
};

class Inflate final : public ContentDecoder {
 public:
  explicit Inflate(std::size_t max) : max_(max) { ok_ = inflateInit2(&z_, 15 + 16) == Z_OK; }  // gzip framing
  ~Inflate() override {
    if (ok_) inflateEnd(&z_);
  }
  bool feed(std::string_view bytes) override {
    if (!ok_ || ended_) return ok_ && bytes.empty();
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z_.avail_in = static_cast<uInt>(bytes.size());
    while (z_.avail_in > 0 && !ended_) {
      char chunk[16384];
      z_.next_out = reinterpret_cast<Bytef*>(chunk);
      z_.avail_out = sizeof chunk;
      const int r = inflate(&z_, Z_NO_FLUSH);
      if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR) return false;
      const std::size_t n = sizeof chunk - z_.avail_out;
      // Tested per chunk, so a small body that expands enormously is stopped before the excess is
      // appended.
      if (n > max_ - output_.size()) return !(too_large_ = true);
      output_.append(chunk, n);
      ended_ = r == Z_STREAM_END;
      // No progress is possible, so going on would loop forever.
      if (r == Z_BUF_ERROR && n == 0) break;
    }
    return true;
  }
  // A body cut off before the end of its gzip stream fails here.
  bool finish() override { return ok_ && ended_; }
  bool too_large() const override { return too_large_; }

 private:
  z_stream z_{};
  std::size_t max_;
  bool ok_ = false;
  bool ended_ = false;
  bool too_large_ = false;
};

std::string lower_trimmed(std::string_view v) {
  std::string out(core::trim_ascii(v, core::kHttpWhiteSpace));
  // Taking unsigned char matters: tolower is undefined for negative values.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

std::unique_ptr<ContentDecoder> ContentDecoder::make(std::string_view encoding, std::size_t max_bytes) {
  const std::string e = lower_trimmed(encoding);
  if (e.empty() || e == "identity") return std::make_unique<Identity>(max_bytes);
  if (e == "gzip" || e == "x-gzip") return std::make_unique<Inflate>(max_bytes);
  return nullptr;
}

}  // namespace zephrin::registry
