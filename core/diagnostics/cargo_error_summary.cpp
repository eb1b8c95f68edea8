#include "core/diagnostics/cargo_error_summary.h"

#include <string>
#include <utility>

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
  // Line by line, with no list of them: the text can be megabytes of short lines.
  std::string_view rest = plain;
  const auto next_line = [&rest] {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
  };
  std::string_view first;
  bool found = false;
  while (!found && !rest.empty()) {
    first = next_line();
    found = trim_start(first).starts_with("error");
  }
  if (!found) return std::nullopt;

  std::string joined(first);
  while (!rest.empty()) {
    const std::string_view line = next_line();
    if (is_progress_line(line)) continue;
    joined += '\n';
    joined += line;
  }
  std::string_view message = trim_ascii(joined, kAsciiWhiteSpace);
  while (message.starts_with("error: ")) message.remove_prefix(7);
  // Kept in place: the message can be most of the text.
  const auto from = static_cast<std::size_t>(message.data() - joined.data());
  joined.resize(from + message.size());
  joined.erase(0, from);

  ScriptDiagnostic diagnostic{.source = DiagnosticSource::Engine,
                              .level = Severity::Error,
                              .code = std::nullopt,
                              .message = std::move(joined),
                              .spans = {},
                              .children = {},
                              .rendered = std::nullopt,
                              .generated = false};
  detail::Groups<2> groups;
  if (detail::first_match(diagnostic.message, package_pattern(), groups)) {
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
