// Decoding of an answer's Content-Encoding as its bytes arrive, with a cap on what it may grow to.
// Done here rather than inside libcurl because libcurl takes a gzip stream that is cut short for a
// whole one, and a cut sparse-index file would silently lose its newest versions.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace zephrin::registry {

class ContentDecoder {
 public:
  /// A decoder for the encoding named by a Content-Encoding value ("" or "identity" for none, "gzip"
  /// or "x-gzip"), whose output may hold at most `max_bytes`; none for any other encoding.
  static std::unique_ptr<ContentDecoder> make(std::string_view encoding, std::size_t max_bytes);
  virtual ~ContentDecoder() = default;

  /// Appends what `bytes` decode to; false when the data is broken or the output would pass the cap.
  virtual bool feed(std::string_view bytes) = 0;
  /// After the last bytes: false when the encoded stream did not end.
  virtual bool finish() = 0;
  virtual bool too_large() const = 0;

  std::string& output() { return output_; }

 protected:
  std::string output_;
};

}  // namespace zephrin::registry
