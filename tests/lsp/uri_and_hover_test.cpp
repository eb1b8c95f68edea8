/*
 * Runs tables of literal inputs through the conversions between local paths and file URIs, and
 * through the flattening of hover JSON into plain text. The path table goes one way, the key table
 * feeds each URI to two functions that have to agree, and one last check chains both directions.
 * The table expectations print their input on failure, so a broken row can be told from its
 * neighbours.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "lsp/document_uri.h"
#include "lsp/hover_text.h"

namespace zephrin::lsp {
namespace {

TEST(PathToFileUri, EncodesTheLinuxPathAsItIs) {
  struct Case {
    std::string path;
    std::string uri;
  };
  // Dot segments and doubled slashes are resolved as well as bytes escaped: `/a/./b/../c.rs` gives
  // `/a/c.rs`. In `/a b/#1/50%.rs` the space becomes %20, `#` becomes %23 and the literal `%`
  // becomes %25, so that decoding cannot mistake it for an escape.
  const Case cases[] = {
      {"/home/me/proj/main.rs", "file:///home/me/proj/main.rs"},
      {"/a b/#1/50%.rs", "file:///a%20b/%231/50%25.rs"},
      {"/caf\xC3\xA9/x.rs", "file:///caf%C3%A9/x.rs"},
      {"/back\\slash/Upper.RS", "file:///back%5Cslash/Upper.RS"},  // a name character; case kept
      {"/a/./b/../c.rs", "file:///a/c.rs"},
      {"//double//slash", "file:///double/slash"},
      {"/keep/marks!$&'()*+,;=@_~-.rs", "file:///keep/marks!$&'()*+,;=@_~-.rs"},
      {"/q?[]^`{|}\"<>", "file:///q%3F%5B%5D%5E%60%7B%7C%7D%22%3C%3E"},
      {"/bad\xFF", "file:///bad%EF%BF%BD"},  // not UTF-8: U+FFFD
      {"", "file:///"},
  };
  for (const auto& c : cases) EXPECT_EQ(path_to_file_uri(c.path), c.uri) << c.path;
  // A relative path is resolved against the working directory, so the expected URI is built from
  // the current one and the test can run from anywhere.
  char cwd[4096];
  ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
  EXPECT_EQ(path_to_file_uri("rel.rs"), path_to_file_uri(std::string(cwd) + "/rel.rs"));
}

TEST(DocumentUriKey, NamesLocalFilesOnly) {
  struct Case {
    std::string uri;
    std::optional<std::string> path;
    std::string key;
  };
  // Where a URI yields a path, the key is that path; in the other rows the key is the URI,
  // unchanged.
  const Case cases[] = {
      {"file:///home/Ann/Main.rs", "/home/Ann/Main.rs", "/home/Ann/Main.rs"},  // no lower-casing
      {"file:///a%20b/x%5Cy.rs", "/a b/x\\y.rs", "/a b/x\\y.rs"},
      {"file://localhost/tmp/X.rs", "/tmp/X.rs", "/tmp/X.rs"},
      {"file://LocalHost/tmp/X.rs", "/tmp/X.rs", "/tmp/X.rs"},
      {"file://server/share/x.rs", std::nullopt, "file://server/share/x.rs"},  // another host's file
      {"file://", "/", "/"},
      {"file:/x.rs", std::nullopt, "file:/x.rs"},
      {"FILE:///x.rs", std::nullopt, "FILE:///x.rs"},
      {"untitled:Untitled-1", std::nullopt, "untitled:Untitled-1"},
      {"file:///%FF.rs", std::nullopt, "file:///%FF.rs"},  // not UTF-8 once decoded
      {"file:///a%00b", std::nullopt, "file:///a%00b"},    // no path holds a NUL
      {"file:///50%zz", "/50%zz", "/50%zz"},               // a stray % stays
  };
  for (const auto& c : cases) {
    const auto path = file_uri_to_path(c.uri);
    EXPECT_EQ(path ? std::optional<std::string>(path->native()) : std::nullopt, c.path) << c.uri;
    EXPECT_EQ(parse_document_uri(c.uri), c.key) << c.uri;
  }
  EXPECT_EQ(parse_document_uri(path_to_file_uri("/w/a b#\\.rs")), "/w/a b#\\.rs");  // the round trip
}

TEST(RenderHoverContents, JoinsWhatCanBeShown) {
  struct Case {
    std::string json;
    std::optional<std::string> text;
  };
  // Array items that cannot be shown are skipped and the rest joined by a blank line, nested
  // arrays included: `["a", 5, {...}]` drops the 5. With nothing left the result is nullopt,
  // whereas an empty string still counts as text.
  const Case cases[] = {
      {R"("\n  text \n")", "\n  text \n"},
      {R"("")", ""},
      {R"j({"language":"rust","value":"fn f()"})j", "```rust\nfn f()\n```"},
      {R"({"kind":"plaintext","value":"v"})", "v"},
      {R"({"value":5})", std::nullopt},
      {R"({"language":"rust"})", std::nullopt},
      {R"(["a", 5, {"language":"rust","value":"x"}])", "a\n\n```rust\nx\n```"},
      {R"(["a", ["b", "c"]])", "a\n\nb\n\nc"},
      {R"([])", std::nullopt},
      {R"([1, 2])", std::nullopt},
      {R"(null)", std::nullopt},
      {R"(true)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(render_hover_contents(Json::parse(c.json)), c.text) << c.json;
}

}  // namespace
}  // namespace zephrin::lsp
