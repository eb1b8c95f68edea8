// gzip for test servers that answer with Content-Encoding: gzip.
#pragma once

#include <string>
#include <string_view>

namespace zephrin::test {

/// `data` as one gzip stream.
std::string gzip(std::string_view data);

}  // namespace zephrin::test
