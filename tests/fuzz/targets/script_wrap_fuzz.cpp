// A script's header read and the script wrapped into its bin source. Whatever the text: nothing
// crashes, the header is lines 1..n, every script line L is bin source line L + 1 and maps back to
// L, that line holds the script line's bytes in order (a header line's text, and an inner attribute
// moved to line 1, gone from theirs), and a moved attribute maps back to its own place.
#include <algorithm>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "core/diagnostics/line_map.h"
#include "core/script/header.h"
#include "core/script/wrap.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;

std::vector<std::string_view> split_at_feeds(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0;;) {
    const std::size_t feed = text.find('\n', pos);
    lines.push_back(text.substr(pos, (feed == std::string_view::npos ? text.size() : feed) - pos));
    if (feed == std::string_view::npos) return lines;
    pos = feed + 1;
  }
}

/// Whether `inner`'s bytes stand in `outer` in their order, maybe with bytes between them.
bool holds_in_order(std::string_view outer, std::string_view inner) {
  std::size_t at = 0;
  for (const char c : outer)
    if (at < inner.size() && inner[at] == c) ++at;
  return at == inner.size();
}

/// A script folder with a module file that has a folder of its own (`m.rs`, `m/`) and a `mod.rs`
/// folder (`t/`), made once, so that every way of naming a module's files is taken.
const std::filesystem::path& script_folder() {
  static const std::filesystem::path folder = [] {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zephrin-fuzz-script-folder";
    std::error_code ec;
    std::filesystem::create_directories(dir / "m", ec);
    std::filesystem::create_directories(dir / "t", ec);
    for (const char* name : {"m.rs", "t/mod.rs"}) std::ofstream(dir / name, std::ios::app);
    return dir;
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<std::string_view> lines = split_at_feeds(text);
  const auto line_count = static_cast<std::uint32_t>(lines.size());

  const auto header = core::parse_script_header(text);
  if (header) {
    const auto& numbers = header->header_lines;
    for (std::size_t i = 0; i < numbers.size(); ++i) fuzz::expect(numbers[i] == i + 1, "the header is lines 1..n");
    fuzz::expect(numbers.size() <= line_count, "the header lies inside the script");
    if (const auto& deps = header->dependency_lines)
      fuzz::expect(deps->first >= 1 && deps->first <= deps->second && deps->second <= numbers.size(),
                   "the dependencies section lies inside the header");
  } else {
    fuzz::expect(header.error().line >= 1 && header.error().line <= line_count, "a header error names a script line");
  }

  const auto wrapped = core::wrap_script(text, script_folder());
  fuzz::expect(wrapped.has_value() == header.has_value(), "a script wraps exactly when its header reads");
  if (!wrapped) {
    fuzz::expect(wrapped.error() == header.error(), "wrapping fails with the header's error");
    return 0;
  }
  fuzz::expect(wrapped->header == *header, "the wrap keeps the header read");
  fuzz::expect(wrapped->line_count == line_count, "the line count is the line feeds plus one");

  const std::vector<std::string_view> bin = split_at_feeds(wrapped->main_rs);
  fuzz::expect(wrapped->main_rs.ends_with('\n'), "the bin source ends with a line feed");
  // Script line L is element L; the last element is what follows the final line feed, which is the
  // script's own last line when that one is empty.
  fuzz::expect(bin.size() >= std::size_t{line_count} + 1, "every script line has its bin source line");
  const std::vector<std::string_view> after(bin.begin() + line_count + 1, bin.end());
  fuzz::expect(after.empty() || after == std::vector<std::string_view>{""} ||
                   after == std::vector<std::string_view>{";Ok(())", "}", ""},
               "after the script's lines only the closing of main follows");
  fuzz::expect(!core::script_line_of(0, line_count) && !core::script_line_of(1, line_count) &&
                   !core::script_line_of(line_count + 2, line_count),
               "generated lines map to no script line");

  const std::size_t header_end = header->header_lines.size();
  for (std::uint32_t line = 1; line <= line_count; ++line) {
    fuzz::expect(core::script_line_of(line + 1, line_count) == line, "bin line L + 1 maps back to script line L");
    const std::string_view bin_line = bin[line];
    std::string_view script_line = lines[line - 1];
    if (line <= header_end) {
      // Its text is gone; the line may take the opening of main.
      fuzz::expect(script_line.empty() || bin_line.find(script_line) == std::string_view::npos,
                   "a header line's text has left it");
      continue;
    }
    const auto moved = std::find_if(wrapped->leading_attributes.begin(), wrapped->leading_attributes.end(),
                                    [&](const core::LeadingAttribute& a) { return a.line == line; });
    if (moved != wrapped->leading_attributes.end()) {
      // Its line keeps the blanks around it, and may take the opening of main.
      fuzz::expect(bin_line.find(script_line.substr(moved->column, moved->bytes)) == std::string_view::npos,
                   "a moved attribute has left its line");
      continue;
    }
    // The byte-order mark at the start of the text is dropped: line 1 is generated.
    if (line == 1 && script_line.starts_with("\xEF\xBB\xBF")) script_line.remove_prefix(3);
    fuzz::expect(holds_in_order(bin_line, script_line), "bin line L + 1 holds script line L's bytes in order");
  }

  for (const core::LeadingAttribute& a : wrapped->leading_attributes) {
    fuzz::expect(a.line >= 1 && a.line <= line_count, "a moved attribute came from a script line");
    const std::string_view from = lines[a.line - 1];
    fuzz::expect(std::size_t{a.column} + a.bytes <= from.size() && a.bin_column + a.bytes <= bin[0].size() &&
                     bin[0].substr(a.bin_column, a.bytes) == from.substr(a.column, a.bytes),
                 "a moved attribute stands on line 1 as it stood in the script");
    const auto start = core::leading_attribute_place(wrapped->leading_attributes, a.bin_char_column + 1, false);
    const auto end = core::leading_attribute_place(wrapped->leading_attributes, a.bin_char_column + a.chars + 1, true);
    fuzz::expect(start == core::ScriptPlace{a.line, a.column + 1}, "a moved attribute's start maps back");
    fuzz::expect(end == core::ScriptPlace{a.line, a.column + a.chars + 1}, "a moved attribute's end maps back");
  }
  return 0;
}
