#include "lsp/rust_analyzer_config.h"

#include "core/text/utf8.h"

namespace zephrin::lsp {

Json build_rust_analyzer_config(const std::filesystem::path& target_dir, bool clippy) {
  Json config = Json::object();
  config["checkOnSave"] = true;
  config["check"]["command"] = clippy ? "clippy" : "check";
  // A Linux path is bytes: what is not UTF-8 becomes U+FFFD; a backslash is a name character and stays.
  config["cargo"]["targetDir"] = core::decode_utf8_lossy(target_dir.native());
  config["files"]["watcher"] = "server";
  config["lens"]["enable"] = false;
  config["hover"]["actions"]["enable"] = false;
  config["inlayHints"]["typeHints"]["enable"] = true;
  config["inlayHints"]["parameterHints"]["enable"] = true;
  config["inlayHints"]["chainingHints"]["enable"] = false;
  config["inlayHints"]["closingBraceHints"]["enable"] = false;
  return config;
}

}  // namespace zephrin::lsp
