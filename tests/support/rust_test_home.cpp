/*
 * Builds an engine home in a fresh temporary folder and links its build output to a folder in the
 * build tree. Members initialize in declaration order, so both environment variables are set
 * before the home is created.
 */
#include "tests/support/rust_test_home.h"

#include <system_error>

namespace zephrin::test {

namespace fs = std::filesystem;

namespace {
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}
}  // namespace

fs::path real_cargo_bin() {
  const std::string home = env_text("HOME");
  return fs::path(home.empty() ? "/root" : home) / ".cargo" / "bin";
}

fs::path shared_test_target() {
  fs::path target = fs::path(ZEPHRIN_BINARY_DIR) / "test-target";
  std::error_code ec;
  // A folder that already exists is not an error, so repeated calls are fine.
  fs::create_directories(target, ec);
  return target;
}

RustTestHome::RustTestHome()
    : cargo_home_("CARGO_HOME", ZEPHRIN_TEST_CARGO_HOME),
      path_("PATH", real_cargo_bin().string() + ":" + env_text("PATH")),
      home_(temp_.path() / "home") {
  fs::create_directories(home_);
  // Removing the temporary folder deletes only this link, so the shared build output survives.
  fs::create_directory_symlink(shared_test_target(), home_ / "target");
}

std::shared_ptr<core::Engine> RustTestHome::make_engine(core::Settings settings) const {
  return std::make_shared<core::Engine>(home_, std::move(settings));
}

}  // namespace zephrin::test
