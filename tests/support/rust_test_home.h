// A temporary engine home for tests that build with the real toolchain. Its "target" folder links to
// one cargo target folder shared by every test of the build tree, so Debian's crates are compiled
// once per build rather than once per test. cargo locks that folder while it builds; give every
// test its own script names, since a bin's program file is shared by all homes.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "core/engine/engine.h"
#include "core/settings/settings.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace zephrin::test {

/// ~/.cargo/bin, where the real cargo, rustc, rustfmt and clippy live.
std::filesystem::path real_cargo_bin();

/// ${build}/test-target, created on first use.
std::filesystem::path shared_test_target();

class RustTestHome {
 public:
  /// Sets CARGO_HOME to the test cargo home and puts the real toolchain first on PATH for the life
  /// of the object; creates <temp>/home with its "target" linked to the shared target folder.
  RustTestHome();

  const std::filesystem::path& home() const { return home_; }
  const TempDir& temp() const { return temp_; }
  /// A new engine over this home.
  std::shared_ptr<core::Engine> make_engine(core::Settings settings = {}) const;

 private:
  ScopedEnv cargo_home_;
  ScopedEnv path_;
  TempDir temp_;
  std::filesystem::path home_;
};

}  // namespace zephrin::test
