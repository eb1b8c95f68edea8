// Where the answer to one request goes: a line of its own, or the one array that answers its
// batch once the last member is in.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>

#include "mcp/protocol/line_transport.h"
#include "mcp/protocol/types.h"

namespace zephrin::mcp {

class BatchReply {
 public:
  BatchReply(std::shared_ptr<LineWriter> writer, std::size_t pending) : writer_(std::move(writer)), pending_(pending) {}

  /// One member's answer, or nothing for a member that gets none. The array is written when the
  /// last pending member is in, unless it would be empty.
  void add(std::optional<Json> answer);

 private:
  std::shared_ptr<LineWriter> writer_;
  std::mutex mutex_;
  Json answers_ = Json::array();
  std::size_t pending_;
};

struct Reply {
  std::shared_ptr<BatchReply> batch;  // null: the answer is a line of its own
};

}  // namespace zephrin::mcp
