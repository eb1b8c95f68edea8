/*
 * Checks the formatting of scripts from end to end: text goes in through format_code or
 * run_rustfmt, a child process does the work, and either formatted text or an error text comes
 * back. The fixture starts one runtime and one changed PATH for the suite, while a temporary
 * folder belongs to each test. Some tests run the real rustfmt to pin exact layouts; others put a
 * small shell script in its place to force exits, signals, floods and hangs. The last test needs
 * no process, as unwrap_formatted works on plain strings.
 */
#include "core/format/format.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/async/runtime.h"
#include "core/platform/process.h"
#include "core/script/wrap.h"
#include "tests/support/file_text.h"
#include "tests/support/rust_test_home.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

class FormatTest : public ::testing::Test {
 protected:
  // gtest calls this once before the first test of the suite, so what it makes must be static. The
  // old PATH is copied into the new string before ScopedEnv gets it, and the null check covers an
  // unset variable.
  static void SetUpTestSuite() {
    platform::ignore_sigpipe();  // as the mains do: a rustfmt that stops reading must not kill us
    runtime_ = new async::Runtime(2);
    const char* path = std::getenv("PATH");
    path_ = new test::ScopedEnv("PATH", test::real_cargo_bin().string() + ":" + (path ? path : ""));
  }
  // Releases the two in the reverse order of their making.
  static void TearDownTestSuite() {
    delete path_;
    delete runtime_;
  }

  static Toolchain real_toolchain() { return resolve_toolchain(Settings{}); }

  /// A toolchain whose rustfmt is the shell script `body`.
  Toolchain fake_toolchain(const std::string& body, std::string name = "") {
    // The path is the same for each call within a test, so a second fake overwrites the first, and
    // a Toolchain from an earlier call would then run the newer body. The loops below are fine
    // with this because each format has ended before the next fake is made.
    const fs::path script = temp_ / "rustfmt";
    test::write_file(script, "#!/bin/sh\n" + body + "\n");
    // The script is started as a program, so it needs the execute bit; owner_all replaces the mode
    // with 0700.
    fs::permissions(script, fs::perms::owner_all);
    Toolchain toolchain;
    toolchain.name = std::move(name);
    toolchain.rustfmt = script;
    return toolchain;
  }

  // Blocks the test's thread until the task is done. The edition is fixed here, which is why the
  // command line test expects 2021.
  static FormatResult format(const Toolchain& toolchain, const std::string& text) {
    return runtime_->block_on(format_code(toolchain, "2021", text));
  }

  static async::Runtime* runtime_;
  static test::ScopedEnv* path_;
  // gtest makes a new fixture object for each test, so no fake script is carried from one test to
  // the next.
  test::TempDir temp_;
};

async::Runtime* FormatTest::runtime_ = nullptr;
test::ScopedEnv* FormatTest::path_ = nullptr;

// `input` is script text for the real rustfmt but a shell body in FakeRustfmtOutcomes, where
// `expected` is the error text instead of the formatted one.
struct FormatCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST_F(FormatTest, FormatsWithTheRealRustfmt) {
  const std::string header = "//!   kept   as  written\n//! ```cargo\n//! [dependencies]\n//! ```\n";
  const FormatCase cases[] = {
      {"statements with final line feed", "let x=1;\n", "let x = 1;\n"},
      {"statements without final line feed", "let x=1;", "let x = 1;"},
      {"empty script", "", ""},
      {"header kept, formatting from line 5", header + "let   y=2;\n", header + "let y = 2;\n"},
      {"header only", header, header},
      {"CRLF everywhere, header included",
       "//!  doc  \r\n//! ```cargo\r\n//! [dependencies]\r\n//! ```\r\nlet x=1;\r\nlet  z=3;\r\n",
       "//!  doc  \r\n//! ```cargo\r\n//! [dependencies]\r\n//! ```\r\nlet x = 1;\r\nlet z = 3;\r\n"},
      {"own main keeps its indentation", "fn main(){println!(\"hi\");}\n", "fn main() {\n    println!(\"hi\");\n}\n"},
      {"items among statements lose one level only", "fn helper()->i32{1}\nlet v=helper();\nif v>0{v;}\n",
       "fn helper() -> i32 {\n    1\n}\nlet v = helper();\nif v > 0 {\n    v;\n}\n"},
      {"multi-line string literals kept",
       "let s = r#\"first\n    indented four\n        eight\n\"#;\nlet t = \"a\n    b\";\nlet b = b\"x\n    y\";\n"
       "if true {\nlet u = br\"p\n    q\";\nprintln!(\"one\n    two {}\", '\"');\n}\n// a \"quote\n"
       "fn lt<'a>(x: &'a str) -> &'a str { x }\n",
       "let s = r#\"first\n    indented four\n        eight\n\"#;\nlet t = \"a\n    b\";\nlet b = b\"x\n    y\";\n"
       "if true {\n    let u = br\"p\n    q\";\n    println!(\n        \"one\n    two {}\",\n        '\"'\n    );\n}\n"
       "// a \"quote\nfn lt<'a>(x: &'a str) -> &'a str {\n    x\n}\n"},
  };
  const Toolchain toolchain = real_toolchain();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = format(toolchain, c.input);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(*result, c.expected);
  }
}

TEST_F(FormatTest, AsyncStatementsAreWrappedLikeStatements) {
  const std::string script =
      "//! ```cargo\n//! [dependencies]\n//! tokio = \"1\"\n//! ```\n"
      "async fn f()->u8{1}\nlet v=f().await;\n";
  const auto wrapped = wrap_script(script, std::nullopt);
  ASSERT_TRUE(wrapped.has_value());
  // Guards the premise: were the script not wrapped as async, the check below would say nothing
  // about that kind of wrapper.
  ASSERT_EQ(wrapped->mode, ScriptMode::Async);
  const auto result = format(real_toolchain(), script);
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(*result,
            "//! ```cargo\n//! [dependencies]\n//! tokio = \"1\"\n//! ```\n"
            "async fn f() -> u8 {\n    1\n}\nlet v = f().await;\n");
}

TEST_F(FormatTest, FailuresAreTexts) {
  const Toolchain real = real_toolchain();

  const auto syntax = format(real, "let x = ;\nlet = 2\n");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_NE(syntax.error().find("error"), std::string::npos) << syntax.error();
  // The message is shown as plain text, so no escape byte of a terminal colour may remain in it.
  EXPECT_EQ(syntax.error().find('\x1b'), std::string::npos);

  // The bracket of the dependencies table is never closed, so the failure comes from the header
  // and names a line.
  const auto header = format(real, "//! ```cargo\n//! [dependencies\n//! ```\nlet x=1;\n");
  ASSERT_FALSE(header.has_value());
  EXPECT_TRUE(header.error().starts_with("line ")) << header.error();

  // A copy that differs only in the program's path, so the failure can only come from starting it.
  Toolchain missing = real;
  missing.rustfmt = temp_ / "no-such-rustfmt";
  const auto absent = format(missing, "let x=1;\n");
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(absent.error().starts_with("rustfmt could not start: ")) << absent.error();
  EXPECT_NE(absent.error().find("No such file"), std::string::npos) << absent.error();
}

// The input is a bare statement, so it gets wrapped, and output that lacks the wrapper's first
// line or closing brace is refused. Most bodies drain their input first; "exit 1" leaves it
// unread, which is where ignoring SIGPIPE matters. In the crash case the signal text replaces the
// half message already on standard error.
TEST_F(FormatTest, FakeRustfmtOutcomes) {
  const FormatCase cases[] = {
      {"wrapper line gone", "cat >/dev/null; printf 'fn other() {\\n    x;\\n}\\n'",
       "rustfmt changed the wrapper; formatting skipped"},
      {"closing brace gone", "cat >/dev/null; printf 'fn __zephrin_format__() {\\n    x;\\n'",
       "rustfmt changed the wrapper; formatting skipped"},
      {"coloured error, trimmed", "cat >/dev/null; printf '\\n \\033[1;31merror\\033[0m: bad thing \\n' >&2; exit 2",
       "error: bad thing"},
      {"error exit with nothing said", "exit 1", ""},
      // Killed (out of memory, say) or crashed, rustfmt says nothing itself.
      {"killed", "cat >/dev/null; kill -s KILL $$", "rustfmt was ended by signal 9 (SIGKILL)"},
      {"crashed", "ulimit -c 0; cat >/dev/null; echo 'half a message' >&2; kill -s SEGV $$",
       "rustfmt was ended by signal 11 (SIGSEGV)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = format(fake_toolchain(c.input), "let x = 1;\n");
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error(), c.expected);
  }
}

TEST_F(FormatTest, CommandLineAndToolchain) {
  // A program is passed through unwrapped, so the fake's output comes back as it is.
  const auto result = format(
      fake_toolchain("cat >/dev/null; printf 'fn main() {}\\n// %s|%s|' \"$*\" \"$RUSTUP_TOOLCHAIN\"", "nightly"),
      "fn main(){}\n");
  ASSERT_TRUE(result.has_value()) << result.error();
  // The arguments come back joined by blanks, then the toolchain name as the child saw it in
  // RUSTUP_TOOLCHAIN. The bars would show a stray blank at either value's end.
  EXPECT_EQ(*result, "fn main() {}\n// --edition 2021 --emit stdout --quiet|nightly|");
}

TEST_F(FormatTest, LargeInputIsFedWhileOutputIsRead) {
  // Far more than a pipe holds in both directions: writing all input before reading would stall.
  std::string text;
  while (text.size() < 4 * 1024 * 1024) text += "let value_with_a_long_name = 1234567890;\r\n";
  const auto result = runtime_->block_on(run_rustfmt(fake_toolchain("cat; cat /dev/null >&2"), "2021", text));
  ASSERT_TRUE(result.has_value()) << result.error();
  // Each line is 42 bytes with its CR LF and loses only the carriage return. The loop stops at
  // 99865 lines, 4194330 bytes, so 4094465 must come back.
  EXPECT_EQ(result->size(), text.size() - text.size() / 42);
  EXPECT_EQ(result->find('\r'), std::string::npos);
}

// The script never reads, and 1 MiB is more than a pipe holds by default, so the limit has to end
// a blocked write as well as the wait for output.
TEST_F(FormatTest, RustfmtThatNeverEndsIsStopped) {
  // The child of the script holds the pipes too; the whole group must go.
  const Toolchain toolchain = fake_toolchain("sleep 1000 & sleep 1000; echo late");
  const auto result =
      runtime_->block_on(run_rustfmt(toolchain, "2021", std::string(1 << 20, 'x'), std::chrono::milliseconds(300)));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "rustfmt did not finish within 300 ms and was stopped");
}

// One byte over the bound is enough to fail, on either stream. With standard error the script also
// exits with 1, yet the bound's message is the one expected. The endless case must end through the
// bound too, not through the time limit.
TEST_F(FormatTest, OutputPastItsBoundIsAFailedFormat) {
  // A program is passed through unwrapped: without the bound, the whole output would be the result.
  const std::string past_bound = "cat >/dev/null; head -c " + std::to_string(kRustfmtMaxOutputBytes + 1) + " /dev/zero";
  const struct {
    const char* name;
    std::string body;
  } cases[] = {
      {"standard output", past_bound},
      {"standard error", past_bound + " >&2; exit 1"},
      {"output that never ends", "cat >/dev/null; yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = format(fake_toolchain(c.body), "fn main() {}\n");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "rustfmt wrote more than 16 MiB and was stopped");
  }
  // At the bound exactly the output is the formatted text.
  const auto at_bound = runtime_->block_on(
      run_rustfmt(fake_toolchain("cat >/dev/null; printf 12345678"), "2021", "fn main() {}\n", kRustfmtTimeLimit, 8));
  // The last argument lowers the bound to 8 bytes and the fake prints exactly 8, so a check that
  // refused output equal to the bound would fail here.
  ASSERT_TRUE(at_bound.has_value()) << at_bound.error();
  EXPECT_EQ(*at_bound, "12345678");
}

// `expected` is nullopt where the text is not a whole wrapper, which differs from the empty string
// that an empty body gives.
struct UnwrapCase {
  const char* name;
  std::string formatted;
  std::optional<std::string> expected;
};

// One level is exactly four blanks: eight become four, while a line with only two keeps them.
// Lines inside a raw string stay as they are, since removing blanks there would change the
// program. A body whose last line shares the closing brace's line gains a line feed.
TEST(UnwrapFormatted, Cases) {
  const UnwrapCase cases[] = {
      {"empty body", "fn __zephrin_format__() {}\n", ""},
      {"one level removed, deeper kept", "fn __zephrin_format__() {\n    a;\n        b;\n  c;\nd;\n}\n",
       "a;\n    b;\n  c;\nd;\n"},
      {"carriage returns before line feeds dropped", "fn __zephrin_format__() {\r\n    a;\r\n}\r\n", "\na;\n"},
      {"trailing blanks after the brace", "fn __zephrin_format__() {\n    a;\n}\n\n  \t\n", "a;\n"},
      {"last line without line feed", "fn __zephrin_format__() {\n    a; }", "a; \n"},
      {"raw string lines untouched", "fn __zephrin_format__() {\n    let s = r\"x\n    y\";\n    z;\n}\n",
       "let s = r\"x\n    y\";\nz;\n"},
      {"no wrapper line", "fn main() {\n}\n", std::nullopt},
      {"no closing brace", "fn __zephrin_format__() {\n    a;\n", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unwrap_formatted(c.formatted), c.expected);
  }
}

}  // namespace
}  // namespace zephrin::core
