#include "core/fsutil/fsutil.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <string>
#include <system_error>

#include "core/platform/atomic_file.h"
#include "core/platform/file.h"

namespace zephrin::core {

Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(os_error(ec));
  auto file = platform::AtomicFile::create(path);
  if (!file) return std::unexpected(file.error());
  if (auto written = file->write(bytes); !written) return written;
  return file->commit();
}

Result<WriteOutcome> write_if_changed(const std::filesystem::path& path, std::string_view bytes) {
  // A longer file fails the read at once: its size already answers the question.
  auto current = platform::read_file(path, platform::ReadLimits{.max_bytes = bytes.size()});
  if (current && *current == bytes) return WriteOutcome::Unchanged;
  if (auto written = write_file_atomic(path, bytes); !written) return std::unexpected(written.error());
  return WriteOutcome::Changed;
}

std::string short_hash(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 8) {
    // Only an allocation failure inside libcrypto gets here; a made-up name could collide with a
    // real one and mix up crate sets, so there is no answer to give.
    std::abort();
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(16);
  for (int i = 0; i < 8; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

std::optional<std::string> read_file_bytes(const std::filesystem::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace zephrin::core
