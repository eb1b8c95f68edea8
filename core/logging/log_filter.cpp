/*
 * Turns a comma-separated filter text into directives and decides from them whether an event is
 * written. Parsing is all or nothing: one bad piece discards the whole text, and the environment
 * reader then falls back to the info filter. While parsing, the lowest level of the usable
 * directives is recorded, so that most of the work can be skipped for events below it.
 */
#include "core/logging/log_filter.h"

#include <cstdlib>

#include "core/text/utf8.h"
#include "core/text/white_space.h"

namespace zephrin::core {
namespace {

// The index in the table is the result, so the order must match the Level values, with "off" at 5
// equal to kLevelOff. "WARN" gives 3.
std::optional<int> parse_level(std::string_view text) {
  static constexpr std::string_view names[] = {"trace", "debug", "info", "warn", "error", "off"};
  for (int i = 0; i < 6; ++i) {
    const auto name = names[i];
    if (text.size() != name.size()) continue;
    bool same = true;
    for (std::size_t k = 0; k < text.size() && same; ++k) {
      char c = text[k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[k];
    }
    if (same) return i;
  }
  return std::nullopt;
}

// The blanks around a filter's pieces, which no target may hold either.
constexpr std::string_view kBlanks = " \t\n\r";

bool is_blank(char c) { return kBlanks.find(c) != std::string_view::npos; }

bool valid_target(std::string_view target) {
  for (char c : target)
    if (c == '=' || c == '[' || c == ']' || c == '{' || c == '}' || c == ',' || is_blank(c)) return false;
  return true;
}

// "level" | "target" | "target=level", with an optional "[span{field=value}]" after the target.
std::optional<LogDirective> parse_directive(std::string_view piece) {
  LogDirective d;
  // A level name wins over a target of the same spelling: "info" alone sets the level for every
  // target, while "info=debug" names a target.
  if (auto level = parse_level(piece)) {
    d.min_level = *level;
    return d;
  }
  std::string_view rest = piece;
  // For "net[x]=warn" the target is "net" and the rest "[x]=warn"; dropping the bracket part
  // leaves "=warn", which gives level 3.
  const auto stop = rest.find_first_of("[=");
  const std::string_view target = rest.substr(0, stop);
  rest = stop == std::string_view::npos ? std::string_view{} : rest.substr(stop);
  if (!valid_target(target)) return std::nullopt;
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    const auto inner = rest.substr(1, close - 1);
    if (inner.find('[') != std::string_view::npos) return std::nullopt;
    d.has_span_part = true;
    rest = rest.substr(close + 1);
  }
  // Rejects pieces such as "=warn", which name neither a target nor a span.
  if (target.empty() && !d.has_span_part) return std::nullopt;
  d.target = std::string(target);
  if (rest.empty()) {
    d.min_level = 0;
    return d;
  }
  if (rest.front() != '=') return std::nullopt;
  const auto level = parse_level(rest.substr(1));
  if (!level) return std::nullopt;
  d.min_level = *level;
  return d;
}

}  // namespace

LogFilter LogFilter::info() {
  LogFilter f;
  LogDirective all;
  all.min_level = static_cast<int>(log::Level::Info);
  f.directives_.push_back(all);
  f.lowest_min_level_ = all.min_level;
  return f;
}

std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter f;
  while (true) {
    const auto comma = text.find(',');
    const auto piece = trim_ascii(text.substr(0, comma), kBlanks);
    if (!piece.empty()) {
      auto d = parse_directive(piece);
      if (!d) return std::nullopt;
      // Events carry no spans here, so a directive naming spans can never match; it still has
      // to parse, or the whole value is discarded.
      if (!d->has_span_part) f.lowest_min_level_ = std::min(f.lowest_min_level_, d->min_level);
      f.directives_.push_back(std::move(*d));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // With no usable directive the lowest level is still kLevelOff, so the filter admits nothing.
  return f;
}

LogFilter LogFilter::from_env_value(const char* value) {
  if (value == nullptr) return info();
  const std::string_view text(value);
  if (!is_valid_utf8(text)) return info();
  if (auto f = parse(text)) return std::move(*f);
  return info();
}

LogFilter LogFilter::from_env() { return from_env_value(std::getenv("ZEPHRIN_LOG")); }

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const int lv = static_cast<int>(level);
  if (lv < lowest_min_level_) return false;
  const LogDirective* best = nullptr;
  for (const auto& d : directives_) {
    // This is a plain text prefix, not a module boundary: "net" also matches "network". An empty
    // target matches everything.
    if (d.has_span_part || !target.starts_with(d.target)) continue;
    // Using >= lets a later directive of equal length replace an earlier one. With
    // "info,net=warn", an Info event of "net::x" passes the quick check (2 >= 2) but is refused by
    // "net" (2 < 3).
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  return best && lv >= best->min_level;
}

}  // namespace zephrin::core
