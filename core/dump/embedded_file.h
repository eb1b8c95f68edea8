// Files carried inside the library as data; the table itself is generated at build time from the
// crate's sources by cmake/embed_files.cmake.
#pragma once

#include <cstddef>

namespace zephrin::core {

/// One embedded file: its path relative to the folder it is written into, and its bytes.
struct EmbeddedFile {
  const char* path;
  const unsigned char* data;
  std::size_t size;
};

/// The dump helper crate's files, in the order the build lists them.
extern const EmbeddedFile dump_crate_embedded[];
extern const std::size_t dump_crate_embedded_count;
/// The short hash of the crate's content (see `write_dump_crate`), taken when the table was made.
extern const char dump_crate_embedded_content_hash[];

}  // namespace zephrin::core
