/*
 * Feeds hand-built diagnostics to the text and JSON printers and compares the exact bytes that
 * come out. In the text tests span_at and diag build the input, and text_form swaps fd 2 for a
 * file or a pseudo-terminal, prints, puts fd 2 back and returns what arrived. Both targets are
 * needed because the printer drops colour escapes when stderr is not a terminal. The JSON test
 * builds a nested tree of diagnostics and compares the dumped string, so key order and nulls count
 * too.
 */
#include "cli/diagnostics_output.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::cli {
namespace {

using core::DiagnosticSource;
using core::DiagnosticSpan;
using core::ScriptDiagnostic;
using core::Severity;

/// Points fd 2 at a file, or at a raw pseudo-terminal (a terminal as isatty sees it), for its life.
class StderrCapture {
 public:
  // Text still buffered in stderr is flushed before the switch, or it could land in the capture.
  // saved_ keeps a duplicate of the old fd 2 for restore(). If openpty fails, fd 2 has not been
  // touched yet, so the later restore() just puts the same target back.
  explicit StderrCapture(bool terminal) {
    std::fflush(stderr);
    saved_ = ::dup(STDERR_FILENO);
    int target = -1;
    if (terminal) {
      int slave = -1;
      if (::openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "openpty failed";
        return;
      }
      termios mode{};
      ::tcgetattr(slave, &mode);
      ::cfmakeraw(&mode);  // no "\n" to "\r\n" translation
      ::tcsetattr(slave, TCSANOW, &mode);
      // fd 2 gets its own duplicate below and this descriptor is closed, so restore() drops the
      // last hold this process has on the slave side. Nothing reads the master while text is
      // printed, so terminal output has to fit the kernel's buffer or the write would block.
      target = slave;
    } else {
      target = ::open((dir_.path() / "stderr").c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    }
    ::dup2(target, STDERR_FILENO);
    ::close(target);
  }
  ~StderrCapture() {
    restore();
    if (master_ >= 0) ::close(master_);
  }

  /// Everything written since the capture began; ends the capture.
  std::string text() {
    // Ending the capture first flushes stderr into the target; reading before that could miss
    // buffered text.
    restore();
    if (master_ < 0) return test::read_file(dir_.path() / "stderr");
    std::string out;
    pollfd fd{master_, POLLIN, 0};
    char buf[4096];
    // A timeout of 0 is enough, since the text was written before this point. Once the data is
    // drained, poll reports no POLLIN or the read fails, and either one ends the loop.
    while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
      const ssize_t n = ::read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  // Runs from text() and again from the destructor; setting saved_ to -1 turns the second call
  // into a no-op. The flush has to come before dup2 so that the last text still reaches the
  // capture.
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test::TempDir dir_;
  // Duplicate of the original fd 2, or -1 once that is back in place.
  int saved_ = -1;
  // Master side of the pseudo-terminal. It is -1 when a file in dir_ takes the text, and text()
  // chooses where to read by it.
  int master_ = -1;
};

std::string text_form(const std::vector<ScriptDiagnostic>& diagnostics, bool terminal = false) {
  StderrCapture capture(terminal);
  print_diagnostics_text(diagnostics, "demo.rs");
  return capture.text();
}

DiagnosticSpan span_at(std::optional<std::string> file, std::uint32_t line, std::uint32_t col, bool primary) {
  DiagnosticSpan span;
  span.file = std::move(file);
  span.line_start = span.line_end = line;
  span.col_start = col;
  span.col_end = col + 1;
  span.primary = primary;
  return span;
}

// Leaves source, children, rendered and generated at their defaults; the JSON test relies on the
// default source being written as "rustc".
ScriptDiagnostic diag(Severity level, std::optional<std::string> code, std::string message,
                      std::vector<DiagnosticSpan> spans = {}) {
  ScriptDiagnostic d;
  d.level = level;
  d.code = std::move(code);
  d.message = std::move(message);
  d.spans = std::move(spans);
  return d;
}

// The position comes from a primary span in the script, else from another script span, else it is
// left out. With a primary span at /lib/x.rs 10:1 and a non-primary script span at 5:2, the line
// starts with demo.rs:5:2.
TEST(DiagnosticsText, ComposedLines) {
  struct Case {
    const char* what;
    ScriptDiagnostic diagnostic;
    const char* expected;
  };
  // It has a primary script span at 4:2, yet the expected line shows no position, because the
  // generated flag suppresses it.
  ScriptDiagnostic generated = diag(Severity::Error, "E0308", "mismatched types", {span_at({}, 4, 2, true)});
  generated.generated = true;
  ScriptDiagnostic empty_rendered = diag(Severity::Warning, {}, "unused", {span_at({}, 2, 5, true)});
  empty_rendered.rendered = "";
  const Case cases[] = {
      {"primary span in the script",
       diag(Severity::Error, "E0425", "cannot find value y in this scope", {span_at({}, 3, 9, true)}),
       "demo.rs:3:9: error[E0425]: cannot find value y in this scope\n"},
      {"primary span elsewhere, later script span",
       diag(Severity::Error, {}, "m", {span_at("/lib/x.rs", 10, 1, true), span_at({}, 5, 2, false)}),
       "demo.rs:5:2: error: m\n"},
      {"primary script span wins over an earlier non-primary one",
       diag(Severity::Warning, {}, "m", {span_at({}, 1, 1, false), span_at({}, 7, 3, true)}),
       "demo.rs:7:3: warning: m\n"},
      {"all spans elsewhere", diag(Severity::Warning, "W1", "m", {span_at("/lib/x.rs", 10, 1, true)}),
       "demo.rs: warning[W1]: m\n"},
      {"no spans", diag(Severity::Note, {}, "just a note"), "demo.rs: note: just a note\n"},
      {"help level", diag(Severity::Help, {}, "try this", {span_at({}, 1, 1, true)}), "demo.rs:1:1: help: try this\n"},
      {"generated diagnostic", generated, "demo.rs: error[E0308]: mismatched types\n"},
      {"empty rendered text", empty_rendered, "demo.rs:2:5: warning: unused\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_form({c.diagnostic}), c.expected) << c.what;
}

TEST(DiagnosticsText, ListInOrderAndEmptyList) {
  EXPECT_EQ(text_form({}), "");
  EXPECT_EQ(text_form({diag(Severity::Error, {}, "one"), diag(Severity::Warning, {}, "two")}),
            "demo.rs: error: one\ndemo.rs: warning: two\n");
}

// Rendered text replaces the composed line, so the message given here must not show up. The same
// two diagnostics go to a file, where the escapes are removed, and to a terminal, where the
// rendered bytes arrive untouched. The second one has no rendered text and is composed as usual
// right after it.
TEST(DiagnosticsText, RenderedKeepsColoursOnlyOnATerminal) {
  ScriptDiagnostic d = diag(Severity::Error, "E0425", "ignored when rendered", {span_at({}, 3, 9, true)});
  d.rendered = "\x1b[1m\x1b[38;5;9merror[E0425]\x1b[0m: cannot find\n --> demo.rs:3:9\n";
  ScriptDiagnostic plain = diag(Severity::Note, {}, "after");
  EXPECT_EQ(text_form({d, plain}, false), "error[E0425]: cannot find\n --> demo.rs:3:9\ndemo.rs: note: after\n");
  EXPECT_EQ(text_form({d, plain}, true), *d.rendered + "demo.rs: note: after\n");
}

TEST(DiagnosticsJson, EveryKeyInOrderWithNulls) {
  ScriptDiagnostic child = diag(Severity::Help, {}, "consider this", {span_at({}, 3, 9, true)});
  child.spans[0].replacement = "x";
  child.spans[0].applicability = "MaybeIncorrect";
  ScriptDiagnostic grandchild = diag(Severity::Note, {}, "deeper");
  // push_back copies, so the tree is built from the inside out: child needs its grandchild before
  // it is copied into top, or the JSON would lack the third level.
  child.children.push_back(grandchild);
  ScriptDiagnostic top = diag(Severity::Error, "E0425", "cannot find value y",
                              {span_at({}, 3, 9, true), span_at("/lib/x.rs", 1, 2, false)});
  top.spans[0].label = "not found";
  top.spans[1].generated = true;
  top.rendered = "\x1b[1merror\x1b[0m";
  top.children.push_back(child);
  ScriptDiagnostic engine = diag(Severity::Warning, {}, "summary");
  // The source names in the JSON differ from the enumerators: Engine is written as "zephrin" and
  // RustAnalyzer as "ra".
  engine.source = DiagnosticSource::Engine;
  engine.generated = true;
  ScriptDiagnostic ra = diag(Severity::Note, {}, "from ra");
  ra.source = DiagnosticSource::RustAnalyzer;

  const auto json = diagnostic_to_cli_json({top, engine, ra});
  const char* expected = R"([
  {
    "source": "rustc",
    "level": "error",
    "code": "E0425",
    "message": "cannot find value y",
    "spans": [
      {
        "file": null,
        "line_start": 3,
        "col_start": 9,
        "line_end": 3,
        "col_end": 10,
        "primary": true,
        "label": "not found",
        "replacement": null,
        "applicability": null,
        "generated": false
      },
      {
        "file": "/lib/x.rs",
        "line_start": 1,
        "col_start": 2,
        "line_end": 1,
        "col_end": 3,
        "primary": false,
        "label": null,
        "replacement": null,
        "applicability": null,
        "generated": true
      }
    ],
    "children": [
      {
        "source": "rustc",
        "level": "help",
        "code": null,
        "message": "consider this",
        "spans": [
          {
            "file": null,
            "line_start": 3,
            "col_start": 9,
            "line_end": 3,
            "col_end": 10,
            "primary": true,
            "label": null,
            "replacement": "x",
            "applicability": "MaybeIncorrect",
            "generated": false
          }
        ],
        "children": [
          {
            "source": "rustc",
            "level": "note",
            "code": null,
            "message": "deeper",
            "spans": [],
            "children": [],
            "rendered": null,
            "generated": false
          }
        ],
        "rendered": null,
        "generated": false
      }
    ],
    "rendered": "\u001b[1merror\u001b[0m",
    "generated": false
  },
  {
    "source": "zephrin",
    "level": "warning",
    "code": null,
    "message": "summary",
    "spans": [],
    "children": [],
    "rendered": null,
    "generated": true
  },
  {
    "source": "ra",
    "level": "note",
    "code": null,
    "message": "from ra",
    "spans": [],
    "children": [],
    "rendered": null,
    "generated": false
  }
])";
  // Comparing strings rather than parsed values makes a change of key order fail the test.
  EXPECT_EQ(json.dump(2), expected);
  EXPECT_EQ(diagnostic_to_cli_json({}).dump(), "[]");
}

}  // namespace
}  // namespace zephrin::cli
