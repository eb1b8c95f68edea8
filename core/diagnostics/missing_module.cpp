/*
 * Recognises rustc's failure to read a module file by the shape of its message, then confirms it
 * against the module declarations in the context by line and file name. On a match the code,
 * message and children change together, and the rendered text is edited to agree with them. If
 * that text lacks the expected layout, it keeps whatever part of the edit was already possible.
 */
#include "core/diagnostics/missing_module.h"

#include <algorithm>
#include <string>
#include <string_view>

namespace zephrin::core {
namespace {

constexpr std::string_view kMissingFileCode = "E0583";

// rustc's rendered text with the new heading and a help line at its end, in the colours of the bar
// under its location line.
std::string rename_rendered(std::string rendered, const std::string& old_message, const std::string& message,
                            const std::string& help) {
  constexpr std::string_view kLevel = "error";
  const std::size_t heading_end = std::min(rendered.find('\n'), rendered.size());
  const std::size_t at = rendered.find(old_message);
  const std::size_t level = rendered.find(kLevel);
  // The old message has to stand in the first line, behind "error"; a level that was not found is
  // npos, which is greater than `at` and returns here too.
  if (at == std::string::npos || at > heading_end || level > at) return rendered;
  // The later position is edited first, so `level` stays valid for the insert: "error: couldn't
  // read…" becomes "error[E0583]: file not found…".
  rendered.replace(at, old_message.size(), message);
  rendered.insert(level + kLevel.size(), "[" + std::string(kMissingFileCode) + "]");

  // The line after the location line is the bar alone ("  |"); the help line is "  = help: …".
  const std::size_t location = rendered.find("--> ");
  if (location == std::string::npos) return rendered;
  // Without a line feed after the location, `bar_start` becomes the text's size, the bar is empty
  // and the search for '|' returns early.
  const std::size_t bar_start = std::min(rendered.find('\n', location), rendered.size() - 1) + 1;
  const std::size_t bar_end = std::min(rendered.find('\n', bar_start), rendered.size());
  const std::string bar = rendered.substr(bar_start, bar_end - bar_start);
  const std::size_t bar_at = bar.rfind('|');
  if (bar_at == std::string::npos) return rendered;
  std::string help_line = bar;
  // Only the '|' is swapped, so the indentation and any colour codes around it carry over: "  |"
  // becomes "  = ".
  help_line.replace(bar_at, 1, "= ");
  help_line += bar.find('\x1b') != std::string::npos ? "\x1b[1mhelp\x1b[0m: " : "help: ";
  help_line += help;

  // Before the blank line that ends rustc's text.
  if (!rendered.ends_with('\n')) rendered += '\n';
  // For text ending in two line feeds, the insert goes before the last one, which keeps the blank
  // line at the end.
  const std::size_t end = rendered.ends_with("\n\n") ? rendered.size() - 1 : rendered.size();
  rendered.insert(end, bar + "\n" + help_line + "\n");
  return rendered;
}

}  // namespace

void name_missing_module_file(ScriptDiagnostic& diagnostic, const DiagnosticContext& context) {
  constexpr std::string_view kCouldNotRead = "couldn't read `";
  if (diagnostic.code || diagnostic.level != Severity::Error || !diagnostic.message.starts_with(kCouldNotRead) ||
      !diagnostic.message.ends_with("(os error 2)"))
    return;
  const auto primary = std::find_if(diagnostic.spans.begin(), diagnostic.spans.end(),
                                    [](const DiagnosticSpan& s) { return s.primary && !s.file; });
  if (primary == diagnostic.spans.end()) return;
  for (const ModuleFiles& m : context.module_files) {
    // The line alone could fit several `mod` items; the closing backtick makes the whole file name
    // match, not just its beginning.
    if (m.line != primary->line_start ||
        !diagnostic.message.starts_with(std::string(kCouldNotRead) + m.named_file + "`: "))
      continue;
    // The old text is kept because `rename_rendered` searches the rendered heading for it after
    // `message` has been replaced.
    const std::string old_message = std::move(diagnostic.message);
    diagnostic.code = std::string(kMissingFileCode);
    diagnostic.message = "file not found for module `" + m.module + "`";
    ScriptDiagnostic help;
    help.source = DiagnosticSource::Rustc;
    help.level = Severity::Help;
    help.message = "to create the module `" + m.module + "`, create file \"" + m.module_file + "\" or \"" +
                   m.folder_module_file + "\"";
    if (diagnostic.rendered)
      diagnostic.rendered =
          rename_rendered(std::move(*diagnostic.rendered), old_message, diagnostic.message, help.message);
    diagnostic.children.push_back(std::move(help));
    return;
  }
}

}  // namespace zephrin::core
