// cargo's standard output (one JSON message a line) and standard error as a build reads them: the
// compiler's diagnostics mapped to the script's lines, the script's panic located in it, cargo's
// own error text made a diagnostic, and its standard error kept to a bound. Whatever the text, a
// place in the script is one of its lines.
#include <algorithm>
#include <string>
#include <vector>

#include "core/cargo/cargo.h"
#include "core/cargo/cargo_stderr_keeper.h"
#include "core/diagnostics/cargo_error_summary.h"
#include "core/diagnostics/cargo_messages.h"
#include "core/diagnostics/context.h"
#include "core/diagnostics/panic.h"
#include "core/diagnostics/rendered.h"
#include "core/script/header.h"
#include "core/text/utf8.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;

constexpr std::uint32_t kScriptLines = 12;

// A script whose lines 3 and 4 held inner attributes moved to the front of the bin source's line 1,
// and whose line 6 carries the opening of `main` after an item.
core::DiagnosticContext context() {
  core::DiagnosticContext c;
  c.bin_name = "s_fuzz_demo";
  c.display_name = "demo.rs";
  c.script_lines = kScriptLines;
  c.leading_attributes = {core::LeadingAttribute{.line = 3,
                                                 .column = 0,
                                                 .bin_column = 0,
                                                 .bin_char_column = 0,
                                                 .bytes = 22,
                                                 .chars = 22,
                                                 .text = "#![allow(unused_varz)]"},
                          core::LeadingAttribute{.line = 4,
                                                 .column = 3,
                                                 .bin_column = 23,
                                                 .bin_char_column = 23,
                                                 .bytes = 9,
                                                 .chars = 9,
                                                 .text = "#![allow]"}};
  c.inserted_texts = {core::InsertedText{
      .line = 6, .column = 14, .char_column = 14, .text = " fn main() -> ::std::result::Result<(), X> {"}};
  c.crate_folder = "/home/u/.zephrin/work/c0ffee";
  return c;
}

void check_in_script(const core::ScriptDiagnostic& d) {
  for (const core::DiagnosticSpan& span : d.spans) {
    if (span.file) continue;
    fuzz::expect(
        span.line_start >= 1 && span.line_start <= kScriptLines && span.line_end >= 1 && span.line_end <= kScriptLines,
        "a span in the script lies on its lines");
  }
  fuzz::expect(d.generated == (!d.spans.empty() &&
                               std::all_of(d.spans.begin(), d.spans.end(), [](const auto& s) { return s.generated; })),
               "a diagnostic is generated when it has spans and all of them are");
  for (const core::ScriptDiagnostic& child : d.children) check_in_script(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  const core::DiagnosticContext c = context();

  core::CargoMessages messages;
  std::size_t lines = 0;
  for (std::size_t pos = 0; pos <= text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    core::handle_cargo_message(messages, text.substr(pos, end - pos), c);
    ++lines;
    pos = end + 1;
  }
  fuzz::expect(messages.diagnostics.size() <= lines, "at most one diagnostic a line");
  for (const core::ScriptDiagnostic& d : messages.diagnostics) check_in_script(d);

  (void)core::rewrite_rendered_diagnostic(text, c);
  (void)core::stderr_says_lld_missing(text);
  (void)core::stderr_says_network_failure(text);
  const core::PanicMapping panic =
      core::find_script_panic(text, c.bin_name, kScriptLines, c.display_name, c.crate_folder);
  if (panic.panic)
    fuzz::expect(panic.panic->line >= 1 && panic.panic->line <= kScriptLines, "a panic in the script is on its lines");

  // Kept to small bounds, so that short texts reach them: the same whichever way the text arrives,
  // whole when nothing is left out, within the bound but for the lines that mark what is.
  constexpr core::CargoStderrBounds bounds{.total = 256, .head = 64, .own_lines = 64};
  core::CargoStderrKeeper whole(bounds);
  core::CargoStderrKeeper pieces(bounds);
  whole.append(text);
  for (std::size_t at = 0; at < text.size(); at += 7) pieces.append(text.substr(at, 7));
  const bool left_out = whole.left_out();
  fuzz::expect(pieces.left_out() == left_out, "a part is left out whichever way the text arrives");
  const std::string kept = whole.take();
  fuzz::expect(kept == pieces.take(), "what is kept does not hang on how the text arrives");
  fuzz::expect(left_out || kept == text, "a text that fits is kept whole");
  fuzz::expect(kept.size() <= bounds.total + 400, "what is kept stays within its bound");
  fuzz::expect(!core::is_valid_utf8(text) || core::is_valid_utf8(kept), "a cut line is cut between characters");

  std::vector<core::ScriptLine> script_lines;
  for (std::uint32_t n = 1; n <= kScriptLines; ++n) script_lines.push_back({n, n == 2 ? "rand = \"0.8\"" : ""});
  if (const auto summary = core::summarize_cargo_error(text, script_lines)) check_in_script(*summary);
  return 0;
}
