// The strict reading of settings.json onto the Settings record.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <exception>
#include <span>

#include "core/settings/json_cursor.h"
#include "core/settings/settings.h"
#include "core/text/json_words.h"

namespace zephrin::core {
namespace {

using settings_detail::JsonCursor;
using settings_detail::JsonFailure;
using settings_detail::JsonResult;
using settings_detail::Token;
using settings_detail::TokenKind;

constexpr std::array<std::string_view, 20> kSettingsFields = {
    "theme",          "font_family",   "font_size",   "toolchain",
    "edition",        "default_release", "clippy_on_save", "rust_analyzer",
    "inlay_hints",    "format_on_save", "use_lld",     "ask_before_agent_actions",
    "watch_mode",     "notify_long_runs", "recent_files", "window",
    "ai",             "project",       "project_target", "project_tasks"};
constexpr std::array<std::string_view, 3> kThemeVariants = {"system", "dark", "light"};
constexpr std::string_view kSettingsStruct = "struct Settings";
constexpr std::string_view kWindowStruct = "struct WindowState";
constexpr std::string_view kAiStruct = "struct AiSettings";
constexpr std::string_view kTaskStruct = "struct TaskConfig";
constexpr std::array<std::string_view, 7> kWindowFields = {
    "width", "height", "x", "y", "maximized", "editor_fraction", "side_panel_width"};
constexpr std::array<std::string_view, 4> kAiFields = {"provider", "anthropic_model", "openai_model",
                                                       "allow_run"};
constexpr std::array<std::string_view, 5> kTaskFields = {"features", "all_features", "no_default_features",
                                                         "args", "env"};

std::string invalid_type(const Token& t, std::string_view expected) {
  return core::invalid_type(settings_detail::found_value(t), expected);
}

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
  if (too_large(literal)) return negative ? -std::numeric_limits<float>::infinity()
                                          : std::numeric_limits<float>::infinity();
  return negative ? -0.0f : 0.0f;
}

class Reader {
 public:
  explicit Reader(std::string_view text) : c_(text) {}

  JsonResult<Settings> settings() {
    auto t = c_.value();
    if (!t) return std::unexpected(std::move(t.error()));
    Settings s;
    if (auto r = record(*t, s, kSettingsStruct, std::span(kSettingsFields), &Reader::settings_field); !r)
      return std::unexpected(std::move(r.error()));
    if (auto r = c_.expect_end(); !r) return std::unexpected(std::move(r.error()));
    return s;
  }

 private:
  template <class Rec>
  using FieldReader = JsonResult<void> (Reader::*)(std::size_t, Rec&, const Token&);

  // A record is an object of named fields, or an array of them in declared order.
  template <class Rec, std::size_t N>
  JsonResult<void> record(const Token& t, Rec& rec, std::string_view expected,
                          std::span<const std::string_view, N> names, FieldReader<Rec> field) {
    if (t.kind == TokenKind::ObjectStart) {
      static_assert(N <= 32);
      std::uint32_t seen = 0;
      for (bool first = true;; first = false) {
        auto key = c_.next_key(first);
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) return {};
        const auto it = std::find(names.begin(), names.end(), **key);
        if (it == names.end()) {
          auto unknown = c_.value();
          if (!unknown) return std::unexpected(std::move(unknown.error()));
          if (auto r = c_.skip_rest(*unknown); !r) return r;
          continue;
        }
        const auto i = static_cast<std::size_t>(it - names.begin());
        if (seen & (1u << i))
          return JsonCursor::fail_at(c_.key_end(), duplicate_field(**key));
        seen |= 1u << i;
        auto value = c_.value();
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto r = (this->*field)(i, rec, *value); !r) return r;
      }
    }
    if (t.kind == TokenKind::ArrayStart) {
      for (std::size_t i = 0;; ++i) {
        auto more = c_.next_element(i == 0);
        if (!more) return std::unexpected(std::move(more.error()));
        if (!*more) return {};
        if (i == N)
          return JsonCursor::fail_at(c_.offset() + 1,
                                     invalid_length(i + 1, fmt::format("{} with {} elements", expected, N)));
        auto value = c_.value();
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto r = (this->*field)(i, rec, *value); !r) return r;
      }
    }
    return c_.fail(invalid_type(t, expected));
  }

  JsonResult<void> settings_field(std::size_t i, Settings& s, const Token& t) {
    switch (i) {
      case 0: return theme(t, s.theme);
      case 1: return string(t, s.font_family);
      case 2: return f32(t, s.font_size);
      case 3: return string(t, s.toolchain);
      case 4: return string(t, s.edition);
      case 5: return boolean(t, s.default_release);
      case 6: return boolean(t, s.clippy_on_save);
      case 7: return boolean(t, s.rust_analyzer);
      case 8: return boolean(t, s.inlay_hints);
      case 9: return boolean(t, s.format_on_save);
      case 10: return boolean(t, s.use_lld);
      case 11: return boolean(t, s.ask_before_agent_actions);
      case 12: return boolean(t, s.watch_mode);
      case 13: return boolean(t, s.notify_long_runs);
      case 14: return list(t, s.recent_files, &Reader::path);
      case 15: return record(t, s.window, kWindowStruct, std::span(kWindowFields), &Reader::window_field);
      case 16: return record(t, s.ai, kAiStruct, std::span(kAiFields), &Reader::ai_field);
      case 17: return optional(t, s.project, &Reader::path);
      case 18: return optional(t, s.project_target, &Reader::string);
      default: return tasks(t, s.project_tasks);
    }
  }

  JsonResult<void> window_field(std::size_t i, WindowState& w, const Token& t) {
    switch (i) {
      case 0: return f32(t, w.width);
      case 1: return f32(t, w.height);
      case 2: return optional(t, w.x, &Reader::i32);
      case 3: return optional(t, w.y, &Reader::i32);
      case 4: return boolean(t, w.maximized);
      case 5: return f32(t, w.editor_fraction);
      default: return f32(t, w.side_panel_width);
    }
  }

  JsonResult<void> ai_field(std::size_t i, AiSettings& a, const Token& t) {
    switch (i) {
      case 0: return string(t, a.provider);
      case 1: return string(t, a.anthropic_model);
      case 2: return string(t, a.openai_model);
      default: return boolean(t, a.allow_run);
    }
  }

  JsonResult<void> task_field(std::size_t i, TaskConfig& task, const Token& t) {
    switch (i) {
      case 0: return list(t, task.features, &Reader::string);
      case 1: return boolean(t, task.all_features);
      case 2: return boolean(t, task.no_default_features);
      case 3: return string(t, task.args);
      default: return string(t, task.env);
    }
  }

  JsonResult<void> boolean(const Token& t, bool& out) {
    if (t.kind != TokenKind::Bool) return c_.fail(invalid_type(t, kExpectBoolean));
    out = t.boolean;
    return {};
  }

  JsonResult<void> string(const Token& t, std::string& out) {
    if (t.kind != TokenKind::String) return c_.fail(invalid_type(t, kExpectString));
    out = t.text;
    return {};
  }

  JsonResult<void> path(const Token& t, std::filesystem::path& out) {
    if (t.kind != TokenKind::String) return c_.fail(invalid_type(t, kExpectPath));
    out = std::filesystem::path(t.text);
    return {};
  }

  JsonResult<void> f32(const Token& t, float& out) {
    if (t.kind != TokenKind::Number) return c_.fail(invalid_type(t, kExpectF32));
    out = nearest_float(t.text);
    return {};
  }

  JsonResult<void> i32(const Token& t, std::int32_t& out) {
    if (t.kind != TokenKind::Number || !t.integer) return c_.fail(invalid_type(t, kExpectI32));
    std::int64_t v = 0;
    const char* end = t.text.data() + t.text.size();
    const auto r = std::from_chars(t.text.data(), end, v);
    if (r.ec != std::errc() || r.ptr != end || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
      return c_.fail(invalid_value(settings_detail::found_value(t), kExpectI32));
    out = static_cast<std::int32_t>(v);
    return {};
  }

  template <class T>
  JsonResult<void> optional(const Token& t, std::optional<T>& out,
                            JsonResult<void> (Reader::*read)(const Token&, T&)) {
    if (t.kind == TokenKind::Null) {
      out.reset();
      return {};
    }
    T value{};
    if (auto r = (this->*read)(t, value); !r) return r;
    out = std::move(value);
    return {};
  }

  template <class T>
  JsonResult<void> list(const Token& t, std::vector<T>& out, JsonResult<void> (Reader::*read)(const Token&, T&)) {
    if (t.kind != TokenKind::ArrayStart) return c_.fail(invalid_type(t, kExpectSequence));
    std::vector<T> items;
    for (bool first = true;; first = false) {
      auto more = c_.next_element(first);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      auto element = c_.value();
      if (!element) return std::unexpected(std::move(element.error()));
      if (auto r = (this->*read)(*element, items.emplace_back()); !r) return r;
    }
    out = std::move(items);
    return {};
  }

  JsonResult<void> theme(const Token& t, Theme& out) {
    if (t.kind == TokenKind::String) return variant(t.text, out, c_.offset());
    if (t.kind != TokenKind::ObjectStart) return c_.fail(invalid_type(t, "enum Theme"));
    // The one-member form: {"dark": null}.
    auto key = c_.next_key(true);
    if (!key) return std::unexpected(std::move(key.error()));
    if (!*key) return c_.fail("expected a variant name");
    if (auto r = variant(**key, out, c_.key_end()); !r) return r;
    auto value = c_.value();
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->kind != TokenKind::Null) return c_.fail(invalid_type(*value, "unit variant"));
    return c_.expect_object_end();
  }

  static JsonResult<void> variant(std::string_view name, Theme& out, std::size_t offset) {
    if (name == "system") out = Theme::System;
    else if (name == "dark") out = Theme::Dark;
    else if (name == "light") out = Theme::Light;
    else
      return JsonCursor::fail_at(offset, unknown_variant(name, expect_one_of(kThemeVariants)));
    return {};
  }

  JsonResult<void> tasks(const Token& t, std::map<std::string, TaskConfig>& out) {
    if (t.kind != TokenKind::ObjectStart) return c_.fail(invalid_type(t, kExpectMap));
    std::map<std::string, TaskConfig> tasks;
    for (bool first = true;; first = false) {
      auto name = c_.next_key(first);
      if (!name) return std::unexpected(std::move(name.error()));
      if (!*name) break;
      auto value = c_.value();
      if (!value) return std::unexpected(std::move(value.error()));
      TaskConfig task;
      if (auto r = record(*value, task, kTaskStruct, std::span(kTaskFields), &Reader::task_field); !r)
        return r;
      tasks.insert_or_assign(std::move(**name), std::move(task));  // a later task of the same name wins
    }
    out = std::move(tasks);
    return {};
  }

  JsonCursor c_;
};

SettingsError to_settings_error(std::string_view text, const JsonFailure& failure) {
  const std::string_view read = text.substr(0, std::min(failure.offset, text.size()));
  const std::size_t newline = read.rfind('\n');
  SettingsError e;
  e.description = failure.description;
  e.line = 1 + static_cast<std::size_t>(std::count(read.begin(), read.end(), '\n'));
  e.column = newline == std::string_view::npos ? read.size() : read.size() - newline - 1;
  return e;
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
