/*
 * Serializes a request to one line of JSON.
 */
#include "agent/attach/request.h"

#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

std::string request_line(std::uint64_t id, const AttachRequest& request) {
  Json line = Json::object();
  line["id"] = id;
  line["op"] = request.op;
  if (request.args) line["args"] = *request.args;
  if (request.client_name) line["client_name"] = *request.client_name;
  if (request.client_version) line["client_version"] = *request.client_version;
  line["protocol"] = request.protocol;
  std::string text = core::json::to_text(line);
  // JSON escapes line feeds inside strings, so in compact text this one is the only one and marks
  // the end of the request.
  text.push_back('\n');
  return text;
}

}  // namespace zephrin::agent
