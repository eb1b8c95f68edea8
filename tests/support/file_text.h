// Whole files as text for fixtures and checks, and text cut into lines.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zephrin::test {

/// The file's bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Creates the file (and its folders) with exactly `bytes`.
void write_file(const std::filesystem::path& path, std::string_view bytes);

/// `text` cut at its line feeds (a final line feed ends the last line).
std::vector<std::string> lines_of(const std::string& text);

}  // namespace zephrin::test
