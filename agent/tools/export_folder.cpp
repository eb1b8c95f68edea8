/*
 * Decides whether an export may use a folder, and lists and counts what it deals in. The two
 * folder functions treat filesystem errors differently: the check turns them into a refusal, while
 * the listing leaves out what it cannot read and returns the rest.
 */
#include "agent/tools/export_folder.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "core/error.h"
#include "core/platform/file.h"
#include "core/text/utf8.h"

namespace zephrin::agent {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExportMarker = "// Exported from Zephrin";
constexpr std::size_t kMaxListed = 200;

bool holds_earlier_export(const fs::path& folder) {
  // The marker is read from a regular file only: a FIFO planted as main.rs cannot stall the check.
  auto main_rs = core::platform::read_file(folder / "src" / "main.rs", {.max_bytes = std::uint64_t{64} << 20});
  if (!main_rs || !main_rs->starts_with(kExportMarker) || !core::is_valid_utf8(*main_rs)) return false;
  // The code needs no look of its own: a failed status is not a regular file, so the answer is
  // false.
  std::error_code ec;
  return fs::is_regular_file(fs::status(folder / "Cargo.toml", ec));
}

}  // namespace

std::expected<void, ToolError> check_export_folder(const fs::path& folder) {
  std::error_code ec;
  (void)fs::status(folder, ec);
  // Only a folder that is not there counts as new: one we may not look into is not.
  if (ec == std::errc::no_such_file_or_directory) return {};
  fs::directory_iterator it;
  // An error left by the status call skips the opening and is reported below. A path that is a
  // regular file passes status but fails to open as a directory, so it is refused too.
  if (!ec) it = fs::directory_iterator(folder, ec);
  if (ec) return std::unexpected(ToolError::failed(fmt::format("{}: {}", folder.string(), core::os_error(ec).text())));
  // A default-constructed iterator is the end, so equality means the folder has no entries.
  if (it == fs::directory_iterator()) return {};
  if (holds_earlier_export(folder)) return {};
  return std::unexpected(ToolError::failed(fmt::format(
      "'{}' is not empty and is not an earlier Zephrin export. Choose a new or empty folder.", folder.string())));
}

std::vector<std::string> list_export_files(const fs::path& folder) {
  std::vector<std::string> files;
  std::vector<fs::path> stack{folder};
  while (!stack.empty()) {
    const fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, ec);
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      // The link's own status is asked for, so a link to a folder is listed as a file and cannot
      // lead the walk into a loop.
      const fs::file_status status = it->symlink_status(ec);
      if (ec) continue;
      if (fs::is_directory(status)) {
        stack.push_back(it->path());
        continue;
      }
      files.push_back(core::decode_utf8_lossy(it->path().lexically_relative(folder).generic_string()));
    }
  }
  // Directory order is unspecified, so sorting must precede the cut for the kept 200 to be the
  // first by name.
  std::sort(files.begin(), files.end());
  if (files.size() > kMaxListed) files.resize(kMaxListed);
  return files;
}

// "a\nb" and "a\nb\n" both give 2; empty text gives 0.
std::uint64_t count_lines(std::string_view text) {
  const auto feeds = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
  return feeds + (!text.empty() && text.back() != '\n' ? 1 : 0);
}

}  // namespace zephrin::agent
