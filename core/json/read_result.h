// What reading a value out of JSON gives: the value, or the reader's message. Each reader says what
// its message holds (a registry text's ends with where reading stopped).
#pragma once

#include <expected>
#include <string>

namespace zephrin::core::json {

template <class T>
using ReadResult = std::expected<T, std::string>;

}  // namespace zephrin::core::json
