/*
 * Splits the script after its last header line, sends only the rest to rustfmt and puts the head
 * back in front. wrap_script supplies the header lines and the mode; in any mode but Program the
 * rest is formatted inside a temporary function, which unwrap_formatted takes off again. rustfmt
 * is given bare line feeds, and carriage returns come back as the last step.
 */
#include "core/format/format.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/script/wrap.h"

namespace zephrin::core {
namespace {

constexpr std::string_view kOpening = "fn __zephrin_format__() {\n";
constexpr std::string_view kClosing = "\n}\n";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search resumes after the inserted text; otherwise turning "\n" into "\r\n" would find its
  // own line feed forever.
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

/// `text` cut at every line feed; a carriage return before it stays in its line.
std::vector<std::string_view> cut_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t lf = text.find('\n'); lf != std::string_view::npos; lf = text.find('\n', start)) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

async::awaitable<FormatResult> format_code(const Toolchain& toolchain, std::string edition, std::string text) {
  auto wrapped = wrap_script(text, std::nullopt);
  if (!wrapped) co_return std::unexpected(wrapped.error().text());
  const bool crlf = text.find("\r\n") != std::string::npos;

  const auto lines = cut_lines(text);
  std::size_t head_count = 0;
  if (!wrapped->header.header_lines.empty())
    head_count = *std::max_element(wrapped->header.header_lines.begin(), wrapped->header.header_lines.end());
  head_count = std::min(head_count, lines.size());

  std::string body;
  for (std::size_t i = head_count; i < lines.size(); ++i) {
    if (i > head_count) body.push_back('\n');
    body.append(lines[i]);
  }
  body = replace_all(std::move(body), "\r\n", "\n");

  const bool wrap = wrapped->mode != ScriptMode::Program;
  std::string input = wrap ? std::string(kOpening) + body + std::string(kClosing) : std::move(body);
  auto formatted = co_await run_rustfmt(toolchain, std::move(edition), std::move(input));
  if (!formatted) co_return std::unexpected(std::move(formatted.error()));
  if (wrap) {
    auto unwrapped = unwrap_formatted(*formatted);
    if (!unwrapped) co_return std::unexpected(std::string("rustfmt changed the wrapper; formatting skipped"));
    *formatted = std::move(*unwrapped);
  }

  std::string result;
  for (std::size_t i = 0; i < head_count; ++i) {
    // A carriage return left here would end up as "\r\r\n" when line feeds are expanded below.
    std::string_view line = lines[i];
    while (line.ends_with('\r')) line.remove_suffix(1);
    result.append(line);
    result.push_back('\n');
  }
  result.append(*formatted);
  if (!text.ends_with('\n') && result.ends_with('\n')) result.pop_back();
  // One "\r\n" anywhere in the input gives every line that ending.
  if (crlf) result = replace_all(std::move(result), "\n", "\r\n");
  co_return result;
}

}  // namespace zephrin::core
