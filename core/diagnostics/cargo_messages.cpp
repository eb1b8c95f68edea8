#include "core/diagnostics/cargo_messages.h"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "core/diagnostics/mapping.h"
#include "core/json/json.h"
#include "core/json/json_parse.h"
#include "core/logging/log.h"

namespace zephrin::core {
namespace {

using json::Json;

constexpr std::string_view kTarget = "zephrin_core::diagnostics";

bool is_script_target(const Json& message, const std::string& bin_name) {
  const Json* target = message_member(message, "target");
  const Json* name = target ? message_member(*target, "name") : nullptr;
  return name && name->is_string() && name->get_ref<const std::string&>() == bin_name;
}

// rustc's closing summaries, which carry nothing the diagnostics before them do not.
bool is_summary(const ScriptDiagnostic& d) {
  return d.spans.empty() &&
         (d.message.starts_with("aborting due to") || d.message.starts_with("Some errors have detailed explanations") ||
          d.message.starts_with("For more information about"));
}

void take_compiler_message(CargoMessages& messages, const Json& message, const DiagnosticContext& context) {
  static const Json kMissing;
  const Json* rustc = message_member(message, "message");
  ScriptDiagnostic d = convert_rustc_diagnostic(rustc ? *rustc : kMissing, context);
  if (is_summary(d)) return;
  if (d.generated && d.level != Severity::Error) {
    log::debug(kTarget, fmt::format("dropped generated-code {}: {}", debug_text(d.level), d.message));
    ++messages.dropped_generated;
    return;
  }
  if (d.generated) log::warn(kTarget, fmt::format("wrapper bug? diagnostic entirely in generated code: {}", d.message));
  messages.diagnostics.push_back(std::move(d));
}

void take_line(CargoMessages& messages, std::string_view line, const DiagnosticContext& context) {
  const auto parsed = json::parse_json(line, kMaxCargoMessageDepth);
  if (!parsed) return;
  const Json& message = *parsed;
  const Json* reason = message_member(message, "reason");
  if (!reason || !reason->is_string()) return;
  const std::string& kind = reason->get_ref<const std::string&>();

  if (kind == "compiler-artifact") {
    const Json* executable = message_member(message, "executable");
    if (is_script_target(message, context.bin_name) && executable && executable->is_string())
      messages.executable = executable->get_ref<const std::string&>();
  } else if (kind == "compiler-message") {
    if (is_script_target(message, context.bin_name)) take_compiler_message(messages, message, context);
  } else if (kind == "build-finished") {
    const Json* success = message_member(message, "success");
    messages.build_success =
        success && success->is_boolean() ? std::optional<bool>(success->get<bool>()) : std::nullopt;
  }
}

}  // namespace

void handle_cargo_message(CargoMessages& messages, std::string_view line, const DiagnosticContext& context) {
  try {
    take_line(messages, line, context);
  } catch (const std::exception&) {
    // Only allocation can throw here; the line is skipped like any other it cannot use.
  }
}

}  // namespace zephrin::core
