// Tool output with escape sequences (cargo with colours forced, rustfmt) split into styled runs.
#include <string>

#include "core/ansi/ansi.h"
#include "tests/fuzz/targets/fuzz_support.h"

// The input is arbitrary bytes, so these are rules that hold between results, not expected texts.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zephrin;
  const std::string_view text = fuzz::as_text(data, size);
  const std::vector<core::StyledSpan> spans = core::parse_ansi(text);
  std::string joined;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    fuzz::expect(!spans[i].text.empty(), "no span is empty");
    // Testing i first keeps the first span from reading before the start of the vector.
    fuzz::expect(i == 0 || spans[i].style != spans[i - 1].style, "neighbouring spans differ in style");
    joined += spans[i].text;
  }
  fuzz::expect(joined == core::strip_ansi(text), "the stripped text is the spans' texts joined");
  fuzz::expect(joined.find('\x1b') == std::string::npos, "no escape byte is left in the text");
  // Only input without an escape byte must come back unchanged; otherwise the joined text is
  // checked against strip_ansi.
  if (text.find('\x1b') == std::string_view::npos) fuzz::expect(joined == text, "text without escapes passes as it is");
  return 0;
}
