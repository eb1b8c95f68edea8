#include "lsp/capabilities.h"

#include "core/json/json_build.h"

namespace zephrin::lsp {

Json client_capabilities() {
  // Written as the text the server receives; the parse keeps the member order.
  static constexpr const char* kCapabilities = R"({
    "general": {"positionEncodings": ["utf-8", "utf-16"]},
    "workspace": {
      "configuration": true,
      "workspaceFolders": true,
      "didChangeConfiguration": {"dynamicRegistration": false},
      "workspaceEdit": {"documentChanges": true},
      "semanticTokens": {"refreshSupport": true},
      "inlayHint": {"refreshSupport": true}
    },
    "window": {"workDoneProgress": true},
    "experimental": {"serverStatusNotification": true},
    "textDocument": {
      "synchronization": {"dynamicRegistration": false, "didSave": true},
      "completion": {
        "contextSupport": true,
        "completionItem": {
          "snippetSupport": false,
          "documentationFormat": ["markdown", "plaintext"],
          "resolveSupport": {"properties": ["documentation", "detail", "additionalTextEdits"]},
          "deprecatedSupport": true,
          "tagSupport": {"valueSet": [1]},
          "labelDetailsSupport": true,
          "insertReplaceSupport": false
        }
      },
      "hover": {"contentFormat": ["markdown", "plaintext"]},
      "signatureHelp": {
        "contextSupport": true,
        "signatureInformation": {
          "documentationFormat": ["markdown", "plaintext"],
          "parameterInformation": {"labelOffsetSupport": true},
          "activeParameterSupport": true
        }
      },
      "definition": {"linkSupport": false},
      "implementation": {"linkSupport": false},
      "typeDefinition": {"linkSupport": false},
      "documentSymbol": {"hierarchicalDocumentSymbolSupport": true},
      "foldingRange": {"lineFoldingOnly": true},
      "inlayHint": {"dynamicRegistration": false},
      "callHierarchy": {"dynamicRegistration": false},
      "rename": {"prepareSupport": true},
      "codeAction": {
        "codeActionLiteralSupport": {
          "codeActionKind": {
            "valueSet": ["", "quickfix", "refactor", "refactor.extract", "refactor.inline",
                         "refactor.rewrite", "source", "source.organizeImports"]
          }
        },
        "isPreferredSupport": true,
        "disabledSupport": true,
        "dataSupport": true,
        "resolveSupport": {"properties": ["edit"]}
      },
      "publishDiagnostics": {
        "relatedInformation": true,
        "versionSupport": true,
        "tagSupport": {"valueSet": [1, 2]},
        "dataSupport": true
      },
      "semanticTokens": {
        "requests": {"full": true},
        "formats": ["relative"],
        "multilineTokenSupport": false,
        "overlappingTokenSupport": false,
        "tokenTypes": ["namespace", "type", "class", "enum", "interface", "struct", "typeParameter",
                       "parameter", "variable", "property", "enumMember", "event", "function", "method",
                       "macro", "keyword", "modifier", "comment", "string", "number", "regexp",
                       "operator", "decorator"],
        "tokenModifiers": ["declaration", "definition", "readonly", "static", "deprecated", "abstract",
                           "async", "modification", "documentation", "defaultLibrary"]
      }
    }
  })";
  return core::json::build_json(kCapabilities);
}

std::vector<SharedName> collect_legend_names(const Json* array) {
  std::vector<SharedName> names;
  if (array == nullptr || !array->is_array()) return names;
  for (const auto& element : *array)
    if (element.is_string()) names.push_back(std::make_shared<const std::string>(element.get<std::string>()));
  return names;
}

}  // namespace zephrin::lsp
