// The desktop window's answers as the attach client reads them: bytes cut into lines as they arrive,
// each line read as an answer, and its result read as the record of each window operation.
// Whatever the text, the lines do not depend on how the bytes arrived, and only JSON reads.
#include <string>
#include <vector>

#include "agent/attach/lines.h"
#include "agent/attach/response.h"
#include "agent/types/window_answers.h"
#include "tests/fuzz/targets/fuzz_support.h"

namespace {

using namespace zephrin;

/// The lines and the unfinished rest, the bytes handed over in reads of `block` bytes.
std::vector<agent::LineBuffer::Line> lines_of(std::string_view bytes, std::size_t block) {
  agent::LineBuffer buffer;
  std::vector<agent::LineBuffer::Line> lines;
  for (std::size_t pos = 0; pos < bytes.size(); pos += block) {
    buffer.append(bytes.substr(pos, block));
    while (auto line = buffer.take_line(agent::kMaxAnswerLine)) lines.push_back(std::move(*line));
  }
  buffer.mark_ended();
  if (auto rest = buffer.take_rest()) lines.emplace_back(std::move(*rest));
  return lines;
}

void read_answer(const std::string& line) {
  auto answer = agent::parse_attach_response(line);
  if (!answer) return;
  fuzz::expect(fuzz::parser_takes(line, agent::kMaxAnswerDepth), "only a JSON line reads as an answer");
  if (!answer->ok) {
    (void)agent::tool_error_from_attach(answer->error, answer->code);
    return;
  }
  (void)agent::read_list_tabs_result(answer->result);
  (void)agent::read_open_script_info(answer->result);
  (void)agent::read_set_script_result(answer->result);
  (void)agent::read_confirm_result(answer->result);
  (void)agent::read_agent_output(answer->result);
  (void)agent::read_window_run_result(answer->result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes = fuzz::as_text(data, size);
  const auto whole = lines_of(bytes, bytes.size() + 1);
  // A read size that the input chooses, so the fuzzer tries lines cut anywhere.
  const std::size_t block = size == 0 ? 1 : 1 + data[0] % 17;
  fuzz::expect(lines_of(bytes, block) == whole, "the lines do not depend on how the bytes arrive");
  for (const auto& line : whole)
    if (line) read_answer(*line);
  return 0;
}
