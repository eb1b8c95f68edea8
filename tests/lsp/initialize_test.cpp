/*
 * Pins the JSON the client sends to start the language server and how the server's answer is read.
 * The capabilities and the rust-analyzer settings are also compared as dumped text, so the order
 * of members counts as much as their values. The params test then places both in one message and
 * checks them against their own builders, which keeps the long texts in one place. The answer test
 * runs the other way, from JSON to settled values, and reads the log through a capture shared with
 * other tests, so it is emptied before the first case.
 */
#include "lsp/initialize.h"

#include <gtest/gtest.h>

#include "core/version.h"
#include "lsp/capabilities.h"
#include "lsp/rust_analyzer_config.h"
#include "tests/support/log_capture.h"

namespace zephrin::lsp {
namespace {

using test::LogCapture;

TEST(ClientCapabilities, AreFixedAndSayWhatTheClientReads) {
  const Json caps = client_capabilities();
  // Two calls must give the same text: nothing in the capabilities may depend on state or on an
  // earlier call.
  EXPECT_EQ(caps.dump(), client_capabilities().dump());
  EXPECT_EQ(caps["general"]["positionEncodings"], Json::array({"utf-8", "utf-16"}));
  const auto& kinds = caps["textDocument"]["codeAction"]["codeActionLiteralSupport"]["codeActionKind"]["valueSet"];
  // An ASSERT, because the next line reads the first element.
  ASSERT_EQ(kinds.size(), 8u);
  EXPECT_EQ(kinds[0], "");
  EXPECT_EQ(caps["textDocument"]["completion"]["completionItem"]["tagSupport"]["valueSet"].dump(), "[1]");
  EXPECT_EQ(caps["textDocument"]["publishDiagnostics"]["tagSupport"]["valueSet"].dump(), "[1,2]");
  const auto& item = caps["textDocument"]["completion"]["completionItem"];
  // With this off, a server sends plain text to insert instead of snippets with placeholders; with
  // the next one off, it sends a single edit range rather than an insert and a replace range.
  EXPECT_EQ(item["snippetSupport"], false);
  EXPECT_EQ(item["insertReplaceSupport"], false);
  EXPECT_EQ(item["labelDetailsSupport"], true);
  EXPECT_EQ(item["deprecatedSupport"], true);
  EXPECT_EQ(caps["textDocument"]["semanticTokens"]["tokenTypes"].size(), 23u);
  EXPECT_EQ(caps["textDocument"]["semanticTokens"]["tokenModifiers"].size(), 10u);
  std::vector<std::string> top;
  for (const auto& [key, value] : caps.items()) top.push_back(key);
  // Members keep the order in which they were added. A container sorted by key would put
  // "experimental" first and fail here.
  EXPECT_EQ(top, (std::vector<std::string>{"general", "workspace", "window", "experimental", "textDocument"}));
}

TEST(ClientCapabilities, AreThisTextMemberForMember) {
  // Every member, its place and the order of the token types and modifiers: the server reads the
  // legend's positions.
  EXPECT_EQ(client_capabilities().dump(),
            R"({"general":{"positionEncodings":["utf-8","utf-16"]},"workspace":{"configuration":true,)"
            R"("workspaceFolders":true,"didChangeConfiguration":{"dynamicRegistration":false},)"
            R"("workspaceEdit":{"documentChanges":true},"semanticTokens":{"refreshSupport":true},)"
            R"("inlayHint":{"refreshSupport":true}},"window":{"workDoneProgress":true},)"
            R"("experimental":{"serverStatusNotification":true},)"
            R"("textDocument":{"synchronization":{"dynamicRegistration":false,"didSave":true},)"
            R"("completion":{"contextSupport":true,"completionItem":{"snippetSupport":false,)"
            R"("documentationFormat":["markdown","plaintext"],"resolveSupport":{"properties":["documentation",)"
            R"("detail","additionalTextEdits"]},"deprecatedSupport":true,"tagSupport":{"valueSet":[1]},)"
            R"("labelDetailsSupport":true,"insertReplaceSupport":false}},"hover":{"contentFormat":["markdown",)"
            R"("plaintext"]},"signatureHelp":{"contextSupport":true,)"
            R"("signatureInformation":{"documentationFormat":["markdown","plaintext"],)"
            R"("parameterInformation":{"labelOffsetSupport":true},"activeParameterSupport":true}},)"
            R"("definition":{"linkSupport":false},"implementation":{"linkSupport":false},)"
            R"("typeDefinition":{"linkSupport":false},"documentSymbol":{"hierarchicalDocumentSymbolSupport":true},)"
            R"("foldingRange":{"lineFoldingOnly":true},"inlayHint":{"dynamicRegistration":false},)"
            R"("callHierarchy":{"dynamicRegistration":false},"rename":{"prepareSupport":true},)"
            R"("codeAction":{"codeActionLiteralSupport":{"codeActionKind":{"valueSet":["","quickfix","refactor",)"
            R"("refactor.extract","refactor.inline","refactor.rewrite","source","source.organizeImports"]}},)"
            R"("isPreferredSupport":true,"disabledSupport":true,"dataSupport":true,)"
            R"("resolveSupport":{"properties":["edit"]}},"publishDiagnostics":{"relatedInformation":true,)"
            R"("versionSupport":true,"tagSupport":{"valueSet":[1,2]},"dataSupport":true},)"
            R"("semanticTokens":{"requests":{"full":true},"formats":["relative"],"multilineTokenSupport":false,)"
            R"("overlappingTokenSupport":false,"tokenTypes":["namespace","type","class","enum","interface",)"
            R"("struct","typeParameter","parameter","variable","property","enumMember","event","function","method",)"
            R"("macro","keyword","modifier","comment","string","number","regexp","operator","decorator"],)"
            R"("tokenModifiers":["declaration","definition","readonly","static","deprecated","abstract","async",)"
            R"("modification","documentation","defaultLibrary"]}}})");
}

TEST(RustAnalyzerConfig, VariesOnlyInCheckCommandAndTargetFolder) {
  // The whole text is compared once, with the flag set, which selects clippy. The cases below look
  // only at the member that their argument changes.
  EXPECT_EQ(build_rust_analyzer_config("/w/ra-target/s1", true).dump(),
            R"({"checkOnSave":true,"check":{"command":"clippy"},"cargo":{"targetDir":"/w/ra-target/s1"},)"
            R"("files":{"watcher":"server"},"lens":{"enable":false},"hover":{"actions":{"enable":false}},)"
            R"("inlayHints":{"typeHints":{"enable":true},"parameterHints":{"enable":true},)"
            R"("chainingHints":{"enable":false},"closingBraceHints":{"enable":false}}})");
  EXPECT_EQ(build_rust_analyzer_config("/t", false)["check"]["command"], "check");
  // The value is compared, not its dump, in which each backslash would appear doubled.
  EXPECT_EQ(build_rust_analyzer_config("C:\\w\\t", false)["cargo"]["targetDir"], "C:\\w\\t");  // a backslash stays
  EXPECT_EQ(build_rust_analyzer_config("", false)["cargo"]["targetDir"], "");
  // The byte FF cannot occur in UTF-8, which JSON text has to be. It is replaced by U+FFFD, the
  // three bytes EF BF BD, and the rest of the path stays.
  EXPECT_EQ(build_rust_analyzer_config("/t/\xFF", false)["cargo"]["targetDir"], "/t/\xEF\xBF\xBD");
}

TEST(InitializeParams, HoldEightKeysInOrder) {
  const Json options = build_rust_analyzer_config("/t", false);
  const Json params = build_initialize_params(42, "file:///w/set", "set", options);
  std::vector<std::string> keys;
  for (const auto& [key, value] : params.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"processId", "clientInfo", "locale", "rootUri", "workspaceFolders",
                                            "capabilities", "initializationOptions", "trace"}));
  EXPECT_EQ(params["processId"], 42);
  // The version is taken from the constant, so raising it does not break this test.
  EXPECT_EQ(params["clientInfo"].dump(), std::string(R"({"name":"Zephrin","version":")") + core::kVersion + R"("})");
  EXPECT_EQ(params["locale"], "en");
  EXPECT_EQ(params["rootUri"], "file:///w/set");
  EXPECT_EQ(params["trace"], "off");
  // Compared with the builder's own result; the exact text is pinned by the capabilities test
  // above.
  EXPECT_EQ(params["capabilities"], client_capabilities());
  // The one folder carries the same URI as rootUri, and its name is the third argument, not
  // something worked out from the URI.
  EXPECT_EQ(params["workspaceFolders"].dump(), R"([{"uri":"file:///w/set","name":"set"}])");
  EXPECT_EQ(params["initializationOptions"], options);
  // The name is the last part of the path, and a slash at the end does not make it empty.
  EXPECT_EQ(workspace_folder_name("/w/proj"), "proj");
  EXPECT_EQ(workspace_folder_name("/w/proj/"), "proj");
  // The root has no last part, so a fixed name stands in for it.
  EXPECT_EQ(workspace_folder_name("/"), "set");
  EXPECT_EQ(workspace_folder_name("/w/caf\xFF"), "caf\xEF\xBF\xBD");
}

TEST(InitializeAnswer, SettlesEncodingLegendAndServerInfo) {
  struct Case {
    std::string answer;
    // Also says whether a warning is expected: each case that falls to UTF-16 logs exactly one,
    // the others none.
    bool utf16;
  };
  // Only the exact lower-case "utf-8" selects byte columns. Another spelling, a number, a missing
  // member and even a null answer all settle on UTF-16, the protocol's default, and none of them
  // may throw.
  const Case cases[] = {
      {R"({"capabilities":{"positionEncoding":"utf-8"}})", false},
      {R"({"capabilities":{"positionEncoding":"utf-16"}})", true},
      {R"({"capabilities":{"positionEncoding":"UTF-8"}})", true},
      {R"({"capabilities":{"positionEncoding":8}})", true},
      {R"({"capabilities":{}})", true},
      {R"(null)", true},
  };
  // Drops what earlier tests have logged, so the first case counts only its own messages.
  LogCapture::instance().take();
  for (const auto& c : cases) {
    const auto read = read_initialize_answer(Json::parse(c.answer));
    EXPECT_EQ(read.utf16, c.utf16) << c.answer;
    // Taking the messages also empties the capture, so each case starts from nothing.
    const auto logged = LogCapture::instance().take();
    // Stops the test here when the count is wrong, since the message is read by index below.
    ASSERT_EQ(logged.size(), c.utf16 ? 1u : 0u) << c.answer;
    if (c.utf16) {
      EXPECT_EQ(logged[0].message, "rust-analyzer did not accept utf-8 positions; converting UTF-16 columns");
    }
  }
  // One answer with several ill-typed parts: a number among the token types, an object where the
  // modifiers should be an array, and a number as the version. Each is handled alone and does not
  // spoil the parts beside it.
  const auto read = read_initialize_answer(Json::parse(R"({"capabilities":{"positionEncoding":"utf-8",
      "semanticTokensProvider":{"legend":{"tokenTypes":["a",1,"b","a"],"tokenModifiers":{}}}},
      "serverInfo":{"name":"rust-analyzer","version":7}})"));
  std::vector<std::string> types;
  for (const auto& name : read.legend.token_types) types.push_back(*name);
  // The number is left out, while the repeated "a" is kept both times: four entries give three
  // names.
  EXPECT_EQ(types, (std::vector<std::string>{"a", "b", "a"}));
  EXPECT_TRUE(read.legend.token_modifiers.empty());
  EXPECT_EQ(read.server_name, "rust-analyzer");
  // The number 7 is not turned into text; the version counts as not given, though the name next to
  // it was read.
  EXPECT_FALSE(read.server_version);
  // A provider without a legend reads as an empty legend, not as an error.
  EXPECT_TRUE(read_initialize_answer(Json::parse(R"({"capabilities":{"semanticTokensProvider":{}}})"))
                  .legend.token_types.empty());
}

}  // namespace
}  // namespace zephrin::lsp
