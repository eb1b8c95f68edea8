/*
 * Gathers a batch's answers under a lock and posts them as one line after releasing it.
 */
#include "mcp/protocol/batch_reply.h"

#include <string>

namespace zephrin::mcp {

void BatchReply::add(std::optional<Json> answer) {
  std::string line;
  {
    std::lock_guard lock(mutex_);
    if (answer) answers_.push_back(std::move(*answer));
    // Each member must report exactly once, even without an answer, or the count never reaches
    // zero.
    if (--pending_ > 0 || answers_.empty()) return;
    line = core::json::to_text(answers_);
  }
  writer_->post(std::move(line));
}

}  // namespace zephrin::mcp
