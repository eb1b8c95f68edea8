/*
 * Pins the exact texts for LSP failures and for durations. Errors are made through the LspError
 * factories and compared with what display() gives; short_duration is checked on its own, and the
 * timeout texts write their durations in the same style.
 */
#include "lsp/errors.h"

#include <gtest/gtest.h>

namespace zephrin::lsp {
namespace {

using namespace std::chrono_literals;

TEST(LspError, DisplaysOneTextPerKind) {
  struct Case {
    LspError error;
    std::string text;
  };
  // An empty server message still leaves the colon and the blank behind the code.
  const Case cases[] = {
      {LspError::start_failed("No such file or directory (os error 2)"),
       "could not start rust-analyzer: No such file or directory (os error 2)"},
      {LspError::protocol("rust-analyzer started without pipes"),
       "protocol error: rust-analyzer started without pipes"},
      {LspError::server(-32801, "content modified"), "rust-analyzer error -32801: content modified"},
      {LspError::server(0, ""), "rust-analyzer error 0: "},
      {LspError::timeout(15s), "rust-analyzer did not answer within 15s"},
      {LspError::timeout(1500ms), "rust-analyzer did not answer within 1.5s"},
      {LspError::timeout(250ms), "rust-analyzer did not answer within 250ms"},
      {LspError::cancelled(), "request cancelled"},
      {LspError::not_running(), "rust-analyzer is not running"},
      {LspError::disabled(), "rust-analyzer is disabled in the settings"},
      {LspError::script_not_open("s_1"), "script s_1 is not open"},
      {LspError::other("abc"), "abc"},
      {LspError::io("broken pipe"), "rust-analyzer I/O error: broken pipe"},
      {LspError::unexpected_reply("bad UTF-8"), "unexpected rust-analyzer reply: bad UTF-8"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text);
}

TEST(ShortDuration, WritesTheLargestUnitWithItsRemainder) {
  struct Case {
    std::chrono::nanoseconds duration;
    std::string text;
  };
  // The unit is the largest that gives at least 1, with seconds at the top, so 90s does not turn
  // into minutes. The remainder follows as decimals without trailing zeros: 1500us is 1.5ms, while
  // 5ns after 2s need all nine places. Zero is written in nanoseconds.
  const Case cases[] = {{90s, "90s"},        {1001ms, "1.001s"}, {2s + 5ns, "2.000000005s"},
                        {999ms, "999ms"},    {1500us, "1.5ms"},  {12us, "12µs"},
                        {1234ns, "1.234µs"}, {7ns, "7ns"},       {0ns, "0ns"}};
  for (const auto& c : cases) EXPECT_EQ(short_duration(c.duration), c.text);
}

}  // namespace
}  // namespace zephrin::lsp
