/*
 * Reads and writes whole files in binary mode, so line endings and zero bytes pass unchanged, and
 * cuts text into lines.
 */
#include "tests/support/file_text.h"

#include <fstream>
#include <sstream>

namespace zephrin::test {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // "a\n\nb\n" gives "a", "" and "b": blank lines are kept, and a final line feed adds no empty
  // line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

}  // namespace zephrin::test
