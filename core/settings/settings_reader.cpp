// The strict reading of settings.json onto the Settings record.
#include <algorithm>
#include <array>
#include <charconv>
#include <exception>
#include <limits>

#include "core/json/json_reader.h"
#include "core/json/json_words.h"
#include "core/settings/settings.h"

namespace zephrin::core {
namespace {

using json::expect_one_of;
using json::JsonCursor;
using json::JsonFailure;
using json::JsonReader;
using json::kExpectF32;
using json::kExpectPath;
using json::RecordShape;
using json::Token;
using json::TokenKind;
using json::unknown_variant;

constexpr std::array<std::string_view, 20> kSettingsFields = {
    "theme",          "font_family",      "font_size",    "toolchain",      "edition", "default_release",
    "clippy_on_save", "rust_analyzer",    "inlay_hints",  "format_on_save", "use_lld", "ask_before_agent_actions",
    "watch_mode",     "notify_long_runs", "recent_files", "window",         "ai",      "project",
    "project_target", "project_tasks"};
constexpr std::array<std::string_view, 3> kThemeVariants = {"system", "dark", "light"};
constexpr std::array<std::string_view, 7> kWindowFields = {"width",           "height",          "x", "y", "maximized",
                                                           "editor_fraction", "side_panel_width"};
constexpr std::array<std::string_view, 4> kAiFields = {"provider", "anthropic_model", "openai_model", "allow_run"};
constexpr std::array<std::string_view, 5> kTaskFields = {"features", "all_features", "no_default_features", "args",
                                                         "env"};
// Every field has a default: none is required, and an array form may stop after any element.
constexpr RecordShape kSettings{"Settings", kSettingsFields};
constexpr RecordShape kWindow{"WindowState", kWindowFields};
constexpr RecordShape kAi{"AiSettings", kAiFields};
constexpr RecordShape kTask{"TaskConfig", kTaskFields};

// For a literal that neither float nor double can hold: whether it is too large rather than too
// small, from its count of leading digits and its exponent.
bool too_large(std::string_view literal) {
  std::size_t i = literal.starts_with('-') ? 1 : 0;
  auto digit = [&] { return i < literal.size() && literal[i] >= '0' && literal[i] <= '9'; };
  long long magnitude = 0;
  bool significant = false;
  for (; digit(); ++i) {
    significant = significant || literal[i] != '0';
    if (significant) ++magnitude;
  }
  if (i < literal.size() && literal[i] == '.') {
    for (++i; digit(); ++i) {
      if (significant) continue;
      if (literal[i] == '0') --magnitude;
      else significant = true;
    }
  }
  long long exponent = 0;
  bool negative = false;
  if (i < literal.size() && (literal[i] == 'e' || literal[i] == 'E')) {
    ++i;
    if (i < literal.size() && (literal[i] == '+' || literal[i] == '-')) negative = literal[i++] == '-';
    for (; digit(); ++i) exponent = std::min<long long>(exponent * 10 + (literal[i] - '0'), 1'000'000'000'000);
  }
  return magnitude + (negative ? -exponent : exponent) > 0;
}

// The nearest 32-bit float of a JSON number literal; beyond the range that is infinity or zero.
float nearest_float(std::string_view literal) {
  const char* begin = literal.data();
  const char* end = begin + literal.size();
  float f = 0;
  if (std::from_chars(begin, end, f).ec == std::errc()) return f;
  double d = 0;
  if (std::from_chars(begin, end, d).ec == std::errc()) return static_cast<float>(d);
  const bool negative = literal.starts_with('-');
  if (too_large(literal))
    return negative ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
  return negative ? -0.0f : 0.0f;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : r_(text) {}

  Result<Settings, JsonFailure> settings() {
    Settings s;
    if (auto r = r_.document([&](const Token& t) { return record(t, s); }); !r)
      return std::unexpected(std::move(r.error()));
    return s;
  }

 private:
  // Readers of a value for the typed reader's lists and optional values.
  auto path_reader() {
    return [this](const Token& t, std::filesystem::path& out) -> Result<void, JsonFailure> {
      if (t.kind != TokenKind::String) return r_.invalid_type(t, kExpectPath);
      out = std::filesystem::path(t.text);
      return {};
    };
  }

  auto i32_reader() {
    return [this](const Token& t, std::int32_t& out) { return r_.i32(t, out); };
  }

  Result<void, JsonFailure> record(const Token& t, Settings& s) {
    return r_.record(t, kSettings, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: return theme(v, s.theme);
        case 1: return r_.text(v, s.font_family);
        case 2: return f32(v, s.font_size);
        case 3: return r_.text(v, s.toolchain);
        case 4: return r_.text(v, s.edition);
        case 5: return r_.boolean(v, s.default_release);
        case 6: return r_.boolean(v, s.clippy_on_save);
        case 7: return r_.boolean(v, s.rust_analyzer);
        case 8: return r_.boolean(v, s.inlay_hints);
        case 9: return r_.boolean(v, s.format_on_save);
        case 10: return r_.boolean(v, s.use_lld);
        case 11: return r_.boolean(v, s.ask_before_agent_actions);
        case 12: return r_.boolean(v, s.watch_mode);
        case 13: return r_.boolean(v, s.notify_long_runs);
        case 14: return r_.list(v, s.recent_files, path_reader());
        case 15: return record(v, s.window);
        case 16: return record(v, s.ai);
        case 17: return r_.optional(v, s.project, path_reader());
        case 18: return r_.text(v, s.project_target);
        default:
          return r_.map(v, s.project_tasks, [this](const Token& task, TaskConfig& out) { return record(task, out); });
      }
    });
  }

  Result<void, JsonFailure> record(const Token& t, WindowState& w) {
    return r_.record(t, kWindow, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: return f32(v, w.width);
        case 1: return f32(v, w.height);
        case 2: return r_.optional(v, w.x, i32_reader());
        case 3: return r_.optional(v, w.y, i32_reader());
        case 4: return r_.boolean(v, w.maximized);
        case 5: return f32(v, w.editor_fraction);
        default: return f32(v, w.side_panel_width);
      }
    });
  }

  Result<void, JsonFailure> record(const Token& t, AiSettings& a) {
    return r_.record(t, kAi, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: return r_.text(v, a.provider);
        case 1: return r_.text(v, a.anthropic_model);
        case 2: return r_.text(v, a.openai_model);
        default: return r_.boolean(v, a.allow_run);
      }
    });
  }

  Result<void, JsonFailure> record(const Token& t, TaskConfig& task) {
    return r_.record(t, kTask, [&](std::size_t i, const Token& v) -> Result<void, JsonFailure> {
      switch (i) {
        case 0: return r_.text_list(v, task.features);
        case 1: return r_.boolean(v, task.all_features);
        case 2: return r_.boolean(v, task.no_default_features);
        case 3: return r_.text(v, task.args);
        default: return r_.text(v, task.env);
      }
    });
  }

  Result<void, JsonFailure> f32(const Token& t, float& out) {
    if (t.kind != TokenKind::Number) return r_.invalid_type(t, kExpectF32);
    out = nearest_float(t.text);
    return {};
  }

  Result<void, JsonFailure> theme(const Token& t, Theme& out) {
    JsonCursor& c = r_.cursor();
    if (t.kind == TokenKind::String) return variant(t.text, out, c.offset());
    if (t.kind != TokenKind::ObjectStart) return r_.invalid_type(t, "enum Theme");
    // The one-member form: {"dark": null}.
    auto key = c.next_key(true);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return c.fail("expected a variant name");
    if (auto r = variant(**key, out, c.key_end()); !r) return r;
    auto value = c.value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->kind != TokenKind::Null) return r_.invalid_type(*value, "unit variant");
    return c.expect_object_end();
  }

  static Result<void, JsonFailure> variant(std::string_view name, Theme& out, std::size_t offset) {
    if (name == "system") out = Theme::System;
    else if (name == "dark") out = Theme::Dark;
    else if (name == "light") out = Theme::Light;
    else return JsonCursor::fail_at(offset, unknown_variant(name, expect_one_of(kThemeVariants)));
    return {};
  }

  JsonReader r_;
};

SettingsError to_settings_error(std::string_view text, const JsonFailure& failure) {
  const json::TextPosition at = json::position_of(text, failure.offset);
  return SettingsError{failure.description, at.line, at.column};
}

}  // namespace

std::expected<Settings, SettingsError> settings_from_json(std::string_view text) {
  try {
    auto s = Reader(text).settings();
    if (!s) return std::unexpected(to_settings_error(text, s.error()));
    return std::move(*s);
  } catch (const std::exception&) {  // only allocation can throw here
    return std::unexpected(SettingsError{"out of memory", 1, 0});
  }
}

}  // namespace zephrin::core
