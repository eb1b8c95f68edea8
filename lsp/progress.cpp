/*
 * Folds the server's notifications into a WorkDoneProgress and derives one ServerState from it.
 * apply_progress keeps the list of running tokens and apply_server_status replaces the last
 * status; derive_server_state only reads, so it can be called after any change. The order of
 * `active` matters, because the last entry supplies the loading text.
 */
#include "lsp/progress.h"

#include <algorithm>

#include "lsp/json_read.h"

namespace zephrin::lsp {
namespace {

constexpr std::string_view kLoadingWorkspace = "loading workspace";

// A missing member and one of another type both read as empty, so callers need no error path.
std::string string_member(const Json& object, std::string_view name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> token_text(const Json& token) {
  if (token.is_string()) return token.get<std::string>();
  if (token.is_number()) return core::json::to_text(token);
  return std::nullopt;
}

bool is_check_run(std::string token) {
  // Lowers ASCII letters by hand, independent of the locale; the token is a by-value copy, so the
  // caller's stays as it was.
  std::ranges::transform(token, token.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; });
  return token.find("flycheck") != std::string::npos;
}

}  // namespace

void apply_progress(WorkDoneProgress& progress, const Json& params) {
  if (!params.is_object()) return;
  const auto token_it = params.find("token");
  if (token_it == params.end()) return;
  const auto token = token_text(*token_it);
  if (!token) return;
  const auto value_it = params.find("value");
  if (value_it == params.end() || !value_it->is_object()) return;
  const Json& value = *value_it;
  const std::string kind = string_member(value, "kind");
  std::string message = string_member(value, "message");
  // Stays empty when the member is missing or read_u32 refuses it, and a report then keeps the
  // earlier percentage.
  std::optional<std::uint32_t> percentage;
  if (const auto p = value.find("percentage"); p != value.end())
    if (auto read = read_u32(*p)) percentage = *read;

  const bool tracked = !progress.progress_flooded && !is_check_run(*token);
  auto& active = progress.active;
  const auto same_token = [&](const ActiveProgress& entry) { return entry.token == *token; };
  if (kind == "begin") {
    if (!tracked) return;
    // A token begun again replaces its old entry and moves to the back. Erasing before the size
    // test means that a repeat at 128 entries does not count as flooding.
    std::erase_if(active, same_token);
    if (active.size() >= kMaxActiveProgress) {
      // Tokens begun and never ended would keep the server loading for good and the list growing.
      active.clear();
      // Lets derive_server_state report ready when no server status has arrived; with the list
      // emptied and tracking off, no later end could set it.
      progress.progress_ended = true;
      progress.progress_flooded = true;
      return;
    }
    active.push_back({*token, string_member(value, "title"), std::move(message), percentage});
  } else if (kind == "report") {
    // Needs no `tracked` test: untracked tokens never enter the list, and flooding empties it.
    const auto it = std::ranges::find_if(active, same_token);
    if (it == active.end()) return;
    ActiveProgress entry = std::move(*it);
    active.erase(it);
    if (!message.empty()) entry.message = std::move(message);
    if (percentage) entry.percentage = percentage;
    // Goes back in at the end, which makes the latest report the one shown.
    active.push_back(std::move(entry));
  } else if (kind == "end") {
    if (!tracked) return;
    const auto it = std::ranges::find_if(active, same_token);
    if (it == active.end()) return;
    active.erase(it);
    progress.progress_ended = true;
  }
}

void apply_server_status(WorkDoneProgress& progress, const Json& params) {
  // Params that are not an object still replace the old status, with a default one that reads as
  // loading because quiescent is false.
  ServerStatus status;
  if (params.is_object()) {
    status.message = string_member(params, "message");
    const auto quiescent = params.find("quiescent");
    status.quiescent = quiescent != params.end() && quiescent->is_boolean() && quiescent->get<bool>();
    const auto health = params.find("health");
    status.failed = health != params.end() && health->is_string() && *health == "error";
  }
  progress.server_status = std::move(status);
}

ServerState derive_server_state(const WorkDoneProgress& progress) {
  // The checks run from strongest to weakest: process end, handshake, running progress, server
  // status.
  if (progress.final_state) return *progress.final_state;
  if (!progress.handshake_done) return ServerState::starting();
  if (!progress.active.empty()) {
    const auto& last = progress.active.back();
    // Title "Indexing" and message "3/10" give "Indexing: 3/10"; if one is empty, the other stands
    // alone.
    std::string text = last.message.empty() ? last.title
                       : last.title.empty() ? last.message
                                            : last.title + ": " + last.message;
    return ServerState::loading(std::move(text), last.percentage);
  }
  // Without a status, an empty list alone is not enough for ready: some tracked progress must have
  // ended, or the server may simply not have begun yet.
  if (!progress.server_status)
    return progress.progress_ended ? ServerState::ready() : ServerState::loading(std::string(kLoadingWorkspace));
  const auto& status = *progress.server_status;
  // Tested before `failed`, so an error reported while the server is still busy shows as loading.
  if (!status.quiescent)
    return ServerState::loading(status.message.empty() ? std::string(kLoadingWorkspace) : status.message);
  if (status.failed) return ServerState::failed(status.message);
  return ServerState::ready();
}

}  // namespace zephrin::lsp
