// Hostile scripts: huge, many-lined, binary, ill-formed UTF-8 and deeply nested. Each must wrap
// (or fail with a header error) without crashing, without hanging and without deep recursion:
// every case runs on a thread with a 256 KiB stack.
#include <pthread.h>

#include <functional>

#include <gtest/gtest.h>

#include "core/script/header.h"
#include "core/script/wrap.h"

namespace zephrin::core {
namespace {

constexpr std::size_t kSmallStack = 256 * 1024;

// Runs `work` on a fresh thread whose stack is `stack_size` bytes; deep recursion there overflows
// and kills the test program.
void run_on_small_stack(const std::function<void()>& work, std::size_t stack_size = kSmallStack) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
  pthread_t thread;
  auto body = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, body, const_cast<std::function<void()>*>(&work)), 0);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

std::expected<WrappedScript, HeaderError> wrap_on_small_stack(const std::string& script) {
  std::optional<std::expected<WrappedScript, HeaderError>> result;
  run_on_small_stack([&] { result = wrap_script(script, std::nullopt); });
  if (!result) return std::unexpected(HeaderError{"the wrap did not run", 0});
  return std::move(*result);
}

std::size_t line_feeds(std::string_view s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n')); }

// The line map holds whatever the script: every script line stands on its line + 1, so main_rs
// has exactly the script's line feeds plus line 1's, plus the appended closing's or a final one.
void expect_line_map(const std::string& script, const WrappedScript& w) {
  EXPECT_EQ(w.line_count, line_feeds(script) + 1);
  const std::size_t feeds = line_feeds(w.main_rs);
  EXPECT_TRUE(feeds == line_feeds(script) + 1 || feeds == line_feeds(script) + 2 || feeds == line_feeds(script) + 4)
      << feeds << " line feeds for " << line_feeds(script);
  EXPECT_TRUE(w.main_rs.starts_with("use zephrin_dump::prelude::*;"));
}

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Statements only: every script line must stand unchanged one line lower.
void expect_lines_unchanged(const std::string& script, const WrappedScript& w) {
  const std::size_t body = w.main_rs.find('\n') + 1;
  EXPECT_EQ(std::string_view(w.main_rs).substr(body, script.size()), script);
}

TEST(WrapRobustness, TenMegabyteScript) {
  const std::string script = repeat("let value = compute(1, 2) + 3; // some words\n", 230'000);
  ASSERT_GT(script.size(), 10'000'000u);
  auto w = wrap_on_small_stack(script);
  ASSERT_TRUE(w.has_value()) << w.error().text();
  EXPECT_EQ(w->mode, ScriptMode::Statements);
  expect_line_map(script, *w);
  expect_lines_unchanged(script, *w);
  EXPECT_TRUE(w->main_rs.ends_with("\n;Ok(())\n}\n"));
}

TEST(WrapRobustness, TwoHundredThousandLinesOfItemsAndStatements) {
  std::string script = "//! ```cargo\n//! [dependencies]\n//! tokio = \"1\"\n//! ```\n";
  script += repeat("fn f() {}\n", 100'000);
  script += repeat("let x = g().await;\n", 100'000);
  auto w = wrap_on_small_stack(script);
  ASSERT_TRUE(w.has_value()) << w.error().text();
  EXPECT_EQ(w->mode, ScriptMode::Async);
  EXPECT_EQ(w->line_count, 200'005u);
  expect_line_map(script, *w);
  // The opening follows the last item, at the end of script line 100,004.
  const std::size_t opening = w->main_rs.find("fn f() {} #[tokio::main] async fn main()");
  ASSERT_NE(opening, std::string::npos);
  EXPECT_EQ(line_feeds(std::string_view(w->main_rs).substr(0, opening)), 100'004u);
}

TEST(WrapRobustness, NulBytesAndIllFormedUtf8) {
  using namespace std::string_literals;
  const std::vector<std::string> scripts = {
      "let a = \"x\0y\";\n\0\0\0fn f() {}\n"s,
      "//! ```cargo\n//! [dependencies]\n//! a = \"\0\"\n//! ```\nlet x = 1;"s,
      "//! ```cargo\n//! [dependencies]\n//! \xff\xfe = \"1\"\n//! ```\n"s,
      "//! \xc0\xaf ```cargo\nlet s = \"\xed\xa0\x80\";\n\xf4\x90\x80\x80\nmod \xff;\n"s,
      "\xef\xbb\xbf#!/bin/sh\n//! ```cargo\n//! ```\nlet \xe2\x80\xae = 1;"s,
      "mod m;\nmod \x80"
      "bad;\nlet x = 1;\n"s,
      std::string(100'000, '\0'),
      repeat("\xff\xfe\xfd\n", 50'000),
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    auto w = wrap_on_small_stack(scripts[i]);
    if (!w) {
      EXPECT_NE(w.error().line, 0u) << w.error().text();  // a header error, pointing at a line
      continue;
    }
    expect_line_map(scripts[i], *w);
  }
}

TEST(WrapRobustness, DeepNesting) {
  constexpr std::size_t kDepth = 100'000;
  const std::vector<std::string> scripts = {
      "let x = " + repeat("{", kDepth) + "1" + repeat("}", kDepth) + ";\nfn f() {}",
      "let x = " + repeat("(", kDepth) + "1" + repeat(")", kDepth) + ";",
      "let x = " + repeat("[", kDepth) + "1" + repeat("]", kDepth) + ".await;",
      repeat("{", kDepth),
      repeat("(", kDepth),
      repeat(")}]", kDepth),
      "fn main() " + repeat("{", kDepth) + repeat("}", kDepth),
      "//! ```cargo\n//! [dependencies]\n//! a = " + repeat("[", kDepth) + "\n//! ```\nlet x = 1;",
      "//! ```cargo\n//! [dependencies]\n//! a = " + repeat("{ b = ", kDepth) + "1" + repeat("}", kDepth) +
          "\n//! ```\nlet x = 1;",
  };
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    SCOPED_TRACE(i);
    auto w = wrap_on_small_stack(scripts[i]);
    if (!w) {
      EXPECT_TRUE(w.error().message.starts_with("cargo header: ")) << w.error().text();
      EXPECT_EQ(w.error().line, 3u);
      continue;
    }
    expect_line_map(scripts[i], *w);
  }
}

TEST(WrapRobustness, DeepNestingKeepsItsMode) {
  const std::string program = "fn main() " + repeat("{", 100'000) + repeat("}", 100'000);
  auto w = wrap_on_small_stack(program);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->mode, ScriptMode::Program);
  EXPECT_EQ(w->main_rs, "use zephrin_dump::prelude::*;\n" + program + "\n");
}

}  // namespace
}  // namespace zephrin::core
