#include "agent/types/tool_args.h"

#include <cmath>
#include <vector>

#include "core/text/text_start.h"

namespace zephrin::agent {

namespace {

bool is_non_finite(const Json& value) { return value.is_number_float() && !std::isfinite(value.get<double>()); }

/// One object or array on the way down, and the member being looked at.
struct Level {
  const Json* container;
  Json::const_iterator at;
  std::size_t place = 0;
};

std::string path_of(const std::vector<Level>& levels) {
  std::string path;
  for (const Level& level : levels) {
    if (level.container->is_object()) {
      if (!path.empty()) path.push_back('.');
      path += core::text_start(level.at.key());
    } else {
      path += "[" + std::to_string(level.place) + "]";
    }
  }
  return path;
}

}  // namespace

// A loop, not a call per level: a value a caller built may nest deeper than a message may.
std::optional<std::string> first_non_finite_number(const Json& value) {
  if (!value.is_structured()) return std::nullopt;
  std::vector<Level> levels{{&value, value.cbegin()}};
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.at == level.container->cend()) {
      levels.pop_back();
      if (!levels.empty()) {
        ++levels.back().at;
        ++levels.back().place;
      }
      continue;
    }
    const Json& member = *level.at;
    if (is_non_finite(member)) return path_of(levels);
    if (member.is_structured()) {
      levels.push_back(Level{&member, member.cbegin()});
      continue;
    }
    ++level.at;
    ++level.place;
  }
  return std::nullopt;
}

}  // namespace zephrin::agent
