// The registry's whole JSON texts, read with the strict typed reader: a text nested deeper than a
// limit is refused unread, and a failure's message ends with where reading stopped.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json/json_nesting.h"
#include "core/json/json_reader.h"

namespace zephrin::registry {

using core::json::JsonFailure;
using core::json::JsonReader;
using core::json::RecordShape;
using core::json::Token;

/// A read that failed gives the reader's message followed by " at line {} column {}"
/// (`Result<T, std::string>`).
using core::Result;

/// Far deeper than any answer of the registry nests.
inline constexpr std::size_t kMaxJsonDepth = 128;

/// Reads the whole of `text` as one value with `read(reader, token)`, which gets the value's start;
/// nothing but white space may follow it.
template <class Read>
Result<void, std::string> read_document(std::string_view text, Read&& read) {
  if (!core::json::json_nesting_within(text, kMaxJsonDepth))
    return std::unexpected("recursion limit exceeded (more than " + std::to_string(kMaxJsonDepth) + " levels)");
  JsonReader reader(text);
  if (auto r = reader.document([&](const Token& t) { return read(reader, t); }); !r)
    return std::unexpected(core::json::located(text, r.error()));
  return {};
}

}  // namespace zephrin::registry
