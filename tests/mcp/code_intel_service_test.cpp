// The code intelligence of the MCP program against the scripted stand-in, found by the toolchain
// look-up as rust-analyzer.
#include "mcp/code_intel_service.h"

#include <gtest/gtest.h>

#include "tests/lsp/hub/hub_fixture.h"

namespace zephrin::mcp {
namespace {

using core::async::awaitable;
using test::HubFixture;

TEST(RustAnalyzerCodeIntel, AnswersHoverAndCompletionAsToolRecords) {
  HubFixture f(lsp::Json{{"hover", "echo"}, {"completion", lsp::Json::parse(R"j([
                             {"label":"len","kind":2,"insertText":"len()"},
                             {"label":"is_empty","kind":2},
                             {"label":"iter","kind":2}])j")}});
  RustAnalyzerCodeIntel service("mcp4242-intel", f.hub);
  f.run([&]() -> awaitable<void> {
    agent::HoverRequest hover;
    hover.code = "let v = vec![1];\nv.len();\n";
    hover.line = 2;
    hover.column = 3;
    auto shown = co_await service.hover(std::move(hover), {});
    // The request's column 3 comes back as character 2, since LSP counts characters from zero, and
    // the echoed text shows that the position landed on `v.len();`.
    EXPECT_EQ(shown, (agent::HoverResult{"2:2 v.len();"}));

    agent::CompleteRequest complete;
    complete.code = "let v = vec![1];\nv.\n";
    complete.line = 2;
    complete.column = 3;
    // One fewer than the three items on offer, so `iter` is cut and the last field of the expected
    // result is true. LSP kind 2 becomes "method", and `is_empty`, sent without an insertText,
    // keeps that field empty.
    complete.max_items = 2;
    auto offered = co_await service.complete(std::move(complete), {});
    EXPECT_EQ(offered, (agent::CompleteResult{{{"len", "method", std::nullopt, std::nullopt, "len()"},
                                               {"is_empty", "method", std::nullopt, std::nullopt, std::nullopt}},
                                              true}));
  }());
}

TEST(RustAnalyzerCodeIntel, FailuresSayRustAnalyzerFirst) {
  // Without a server to start, the hover call has to come back as an error value carrying the
  // start failure.
  HubFixture f(lsp::Json::object(), /*with_server=*/false);
  RustAnalyzerCodeIntel service("mcp4242-intel", f.hub);
  f.run([&]() -> awaitable<void> {
    agent::HoverRequest hover;
    hover.code = "let a = 1;\n";
    hover.line = 1;
    hover.column = 1;
    auto failed = co_await service.hover(std::move(hover), {});
    EXPECT_FALSE(failed);
    // A failed EXPECT does not stop the test, so this guard keeps error() from being read on a
    // success. ASSERT macros would not compile here, because they use a plain `return`, which a
    // coroutine does not allow.
    if (!failed) {
      EXPECT_EQ(failed.error().kind, agent::ToolError::Kind::Failed);
      EXPECT_TRUE(failed.error().text.starts_with("rust-analyzer: could not start rust-analyzer: "))
          << failed.error().text;
    }
    agent::CompleteRequest complete;
    // The cargo block in the doc comment is opened but never closed, so the request is refused
    // with a message that points at a line.
    complete.code = "//! ```cargo\n//! [dependencies]\nlet a = 1;\n";
    complete.line = 3;
    complete.column = 1;
    auto refused = co_await service.complete(std::move(complete), {});
    EXPECT_FALSE(refused);
    if (!refused) {
      EXPECT_TRUE(refused.error().text.starts_with("rust-analyzer: line ")) << refused.error().text;
    }
  }());
}

TEST(RustAnalyzerCodeIntel, IsBuiltIdleAndItsNameReleasedAtTheEnd) {
  HubFixture f(lsp::Json{{"hover", "echo"}});
  auto parts = make_code_intel(f.engine, 4242);
  EXPECT_EQ(parts.service->script_name(), "mcp4242-intel");
  std::filesystem::path bin;
  f.run([&]() -> awaitable<void> {
    {
      // The inner block ends the lock before the hover call below, which works on the same hub.
      auto [guard, state] = co_await parts.hub->lock();
      EXPECT_TRUE(state.servers.empty() && state.documents.empty() && state.next_ticket == 0) << "nothing started";
    }
    agent::HoverRequest hover;
    hover.code = "let a = 1;\n";
    hover.line = 1;
    hover.column = 5;
    EXPECT_TRUE(co_await parts.service->hover(std::move(hover), {}));
    auto [guard, state] = co_await parts.hub->lock();
    const auto& uri = state.documents.at("mcp4242-intel").uri;
    bin = uri.substr(std::string("file://").size());
    parts.hub.reset();  // the service keeps it
  }());
  // The file must be seen to exist before the release, or its absence afterwards would prove
  // nothing.
  EXPECT_TRUE(std::filesystem::exists(bin)) << bin;
  release_code_intel_name(*f.engine, *parts.service);
  EXPECT_FALSE(std::filesystem::exists(bin)) << "its bin source does not pile up in the crate set";
  f.run([&]() -> awaitable<void> {
    parts.service.reset();  // and with it the hub, inside the runtime
    co_return;
  }());
}

}  // namespace
}  // namespace zephrin::mcp
