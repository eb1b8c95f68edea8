#include "core/ansi/ansi.h"

#include <cstddef>

#include "core/text/utf8.h"

namespace zephrin::core {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

// Walks `s` once, handing each piece of plain text to `on_text` and the parameter text of each SGR
// sequence to `on_sgr`. ESC is one byte that never occurs inside a multi-byte character, and every
// byte the scan stops at is ASCII, so scanning bytes is scanning characters.
template <class OnText, class OnSgr>
void scan(std::string_view s, OnText&& on_text, OnSgr&& on_sgr) {
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t esc = s.find(kEsc, i);
    if (esc == std::string_view::npos) {
      on_text(s.substr(i));
      return;
    }
    if (esc > i) on_text(s.substr(i, esc - i));
    i = esc;
    // From here on, an input that ends inside the sequence leaves it pending, and pending text is
    // dropped.
    if (i + 1 >= n) return;
    const char kind = s[i + 1];
    if (kind == '[') {
      std::size_t j = i + 2;
      while (j < n && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      if (j >= n) return;
      if (s[j] == 'm') on_sgr(s.substr(i + 2, j - (i + 2)));
      i = j + 1;
    } else if (kind == ']') {
      std::size_t j = i + 2;
      bool terminated = false;
      while (j < n && !terminated) {
        if (s[j] == kBel) {
          terminated = true;
          j += 1;
        } else if (s[j] == kEsc && j + 1 < n && s[j + 1] == '\\') {
          terminated = true;
          j += 2;
        } else {
          // An ESC not followed by a backslash ends nothing; what follows it is looked at anew.
          j += 1;
        }
      }
      if (!terminated) return;
      i = j;
    } else {
      i += 1 + utf8_char_length(s.substr(i + 1), IllFormedStep::OneByte);
    }
  }
}

// One SGR parameter: optional '+', decimal digits, at most 65535; anything else reads as 0.
std::uint16_t read_parameter(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return 0;
  std::uint32_t value = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    if (value > 65535) return 0;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint8_t component(std::uint16_t value) { return value > 255 ? 0 : static_cast<std::uint8_t>(value); }

// Applies the extended colour (38 or 48) at `i` to `target`; returns where applying goes on.
std::size_t apply_extended(const std::vector<std::uint16_t>& p, std::size_t i, std::optional<AnsiColor>& target) {
  const std::size_t n = p.size();
  if (i + 1 >= n) {
    target.reset();
    return i + 1;
  }
  if (p[i + 1] == 5) {
    if (i + 2 >= n) {
      target.reset();
      return n;
    }
    target = AnsiColor{AnsiColor::Palette{component(p[i + 2])}};
    return i + 3;
  }
  if (p[i + 1] == 2) {
    const auto at = [&](std::size_t k) { return k < n ? component(p[k]) : std::uint8_t{0}; };
    target = AnsiColor{AnsiColor::Rgb{at(i + 2), at(i + 3), at(i + 4)}};
    return i + 5;
  }
  // The parameter after 38/48 is then applied as a code of its own.
  target.reset();
  return i + 1;
}

void apply_sgr(std::string_view text, AnsiStyle& style) {
  std::vector<std::uint16_t> p;
  for (std::size_t start = 0;;) {
    const std::size_t semi = text.find(';', start);
    p.push_back(read_parameter(text.substr(start, semi == std::string_view::npos ? semi : semi - start)));
    if (semi == std::string_view::npos) break;
    start = semi + 1;
  }
  const auto basic = [](int index) { return AnsiColor{AnsiColor::Basic{static_cast<std::uint8_t>(index)}}; };
  for (std::size_t i = 0; i < p.size();) {
    const int code = p[i];
    if (code == 38) {
      i = apply_extended(p, i, style.fg);
      continue;
    }
    if (code == 48) {
      i = apply_extended(p, i, style.bg);
      continue;
    }
    if (code == 0) style = AnsiStyle{};
    else if (code == 1) style.bold = true;
    else if (code == 3) style.italic = true;
    else if (code == 4) style.underline = true;
    else if (code == 22) style.bold = false;
    else if (code == 23) style.italic = false;
    else if (code == 24) style.underline = false;
    else if (code >= 30 && code <= 37) style.fg = basic(code - 30);
    else if (code == 39) style.fg.reset();
    else if (code >= 40 && code <= 47) style.bg = basic(code - 40);
    else if (code == 49) style.bg.reset();
    else if (code >= 90 && code <= 97) style.fg = basic(code - 82);
    else if (code >= 100 && code <= 107) style.bg = basic(code - 92);
    ++i;
  }
}

}  // namespace

std::vector<StyledSpan> parse_ansi(std::string_view text) {
  std::vector<StyledSpan> spans;
  AnsiStyle style;
  std::string current;
  const auto flush = [&] {
    if (current.empty()) return;
    if (!spans.empty() && spans.back().style == style) spans.back().text += current;
    else spans.push_back(StyledSpan{current, style});
    current.clear();
  };
  scan(
      text, [&](std::string_view piece) { current.append(piece); },
      [&](std::string_view parameters) {
        flush();
        apply_sgr(parameters, style);
      });
  flush();
  return spans;
}

std::string strip_ansi(std::string_view text) {
  // Styles do not change which characters are text, so the plain text needs no spans at all.
  std::string out;
  out.reserve(text.size());
  scan(
      text, [&](std::string_view piece) { out.append(piece); }, [](std::string_view) {});
  return out;
}

}  // namespace zephrin::core
