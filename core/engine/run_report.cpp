/*
 * Derives the debug text from the status's plain name, so a new spelling in the names table
 * carries over here.
 */
#include "core/engine/run_report.h"

#include "core/text/rust_escape.h"

namespace zephrin::core {

std::string run_status_debug_text(const RunStatus& status) {
  // "compile_error" is "CompileError": each word capitalised, the underscores dropped.
  std::string text;
  bool word_start = true;
  for (const char c : run_status_name(status)) {
    if (c == '_') {
      word_start = true;
      continue;
    }
    // The arithmetic needs a lower-case ASCII letter, which each word in `kRunStatusNames` starts
    // with: "timed_out" gives "TimedOut".
    text += word_start ? static_cast<char>(c - 'a' + 'A') : c;
    word_start = false;
  }
  if (const auto* error = std::get_if<RunStatus::Error>(&status.value)) {
    text += '(';
    text += debug_quote(error->text);
    text += ')';
  }
  return text;
}

}  // namespace zephrin::core
