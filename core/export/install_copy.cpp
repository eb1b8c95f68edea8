#include "core/export/install_copy.h"

#include <array>

#include "core/platform/atomic_file.h"
#include "core/platform/file.h"

namespace zephrin::core {

Result<void> install_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                          std::optional<std::uint32_t> mode) {
  // A device, a pipe or a socket at the destination is never replaced by a file.
  if (auto replaceable = platform::require_replaceable_file(destination); !replaceable) return replaceable;
  auto in = platform::open_regular_file(source);
  if (!in) return std::unexpected(in.error());
  // Exact bits, not masked by the umask: the copy runs for whoever could run the built program.
  auto out = platform::AtomicFile::create(destination, mode.value_or(in->permissions));
  if (!out) return std::unexpected(out.error());
  std::array<char, 64 * 1024> buffer;
  for (;;) {
    auto n = platform::read_some(in->fd.get(), buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    if (auto written = out->write(std::string_view(buffer.data(), *n)); !written) return written;
  }
  return out->commit();
}

}  // namespace zephrin::core
