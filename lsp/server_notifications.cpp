// The server's notifications: progress, status, published diagnostics and texts to log.
#include "core/logging/log.h"
#include "lsp/client_handler.h"
#include "lsp/json_read.h"
#include "lsp/lsp_log_targets.h"

namespace zephrin::lsp {
namespace {

/// "window/logMessage" and "window/showMessage": WARN for errors, DEBUG for warnings, TRACE else.
void log_server_message(const Json& params) {
  // Stays empty when the params are no object or hold no string "message"; the line is still
  // logged, with empty text.
  std::string text;
  std::optional<std::int64_t> type;
  if (params.is_object()) {
    if (const auto m = params.find("message"); m != params.end() && m->is_string()) text = m->get<std::string>();
    if (const auto t = params.find("type"); t != params.end())
      if (auto n = read_i64(*t); n && *n >= 0) type = *n;
  }
  // An empty `type` equals neither 1 nor 2, so a message whose type is absent, unreadable or
  // negative goes out at Trace, just as type 3 does.
  const auto level = type == 1 ? core::log::Level::Warn : type == 2 ? core::log::Level::Debug : core::log::Level::Trace;
  core::log::emit(level, kServerLogTarget, text);
}

}  // namespace

// Dispatch is by exact method name. A notification gets no reply, so an unreadable
// publishDiagnostics or an unknown method leaves nothing but a log line.
void ClientHandler::handle_server_notification(const std::string& method, Json params) {
  if (method == "$/progress") {
    update_progress([&](WorkDoneProgress& p) { apply_progress(p, params); });
  } else if (method == "experimental/serverStatus") {
    update_progress([&](WorkDoneProgress& p) { apply_server_status(p, params); });
  } else if (method == "textDocument/publishDiagnostics") {
    auto published = read_publish_diagnostics(params);
    // Fails only when the record as a whole cannot be read; then nothing is queued.
    if (!published) {
      core::log::warn(kClientLogTarget, "bad publishDiagnostics: " + published.error());
      return;
    }
    (void)events_.push(std::move(*published));
  } else if (method == "window/logMessage" || method == "window/showMessage") {
    log_server_message(params);
  } else {
    core::log::trace(kClientLogTarget, "ignored notification " + method);
  }
}

}  // namespace zephrin::lsp
