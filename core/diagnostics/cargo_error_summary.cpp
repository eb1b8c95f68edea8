#include "core/diagnostics/cargo_error_summary.h"

#include <string>

#include "core/ansi/ansi.h"
#include "core/diagnostics/patterns.h"
#include "core/diagnostics/re2_match.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

bool contains(std::string_view text, std::string_view what) { return text.find(what) != std::string_view::npos; }

std::string_view trim_start(std::string_view text) { return trim_start_ascii(text, kAsciiWhiteSpace); }

bool is_progress_line(std::string_view line) {
  const auto text = trim_start(line);
  return text.starts_with("Compiling") || text.starts_with("Updating");
}

}  // namespace

std::optional<ScriptDiagnostic> summarize_cargo_error(std::string_view stderr_text,
                                                      const std::vector<ScriptLine>& script_lines) {
  const std::string plain = strip_ansi(stderr_text);
  std::vector<std::string_view> lines;
  for (std::string_view rest = plain; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  std::size_t first = 0;
  while (first < lines.size() && !trim_start(lines[first]).starts_with("error")) ++first;
  if (first == lines.size()) return std::nullopt;

  std::string joined;
  for (std::size_t i = first; i < lines.size(); ++i) {
    if (is_progress_line(lines[i])) continue;
    if (i != first) joined += '\n';
    joined += lines[i];
  }
  std::string_view message = trim_ascii(joined, kAsciiWhiteSpace);
  while (message.starts_with("error: ")) message.remove_prefix(7);

  ScriptDiagnostic diagnostic{.source = DiagnosticSource::Engine,
                              .level = Severity::Error,
                              .code = std::nullopt,
                              .message = std::string(message),
                              .spans = {},
                              .children = {},
                              .rendered = std::nullopt,
                              .generated = false};
  detail::Groups<2> groups;
  if (detail::first_match(message, package_pattern(), groups)) {
    const std::string_view name = detail::view(groups[1]);
    for (const auto& line : script_lines) {
      if (!contains(line.text, name)) continue;
      diagnostic.spans.push_back(DiagnosticSpan{.file = std::nullopt,
                                                .line_start = line.number,
                                                .col_start = 1,
                                                .line_end = line.number,
                                                .col_end = 1,
                                                .primary = true,
                                                .label = std::nullopt,
                                                .replacement = std::nullopt,
                                                .applicability = std::nullopt,
                                                .generated = false});
      break;
    }
  }
  return diagnostic;
}

}  // namespace zephrin::core
