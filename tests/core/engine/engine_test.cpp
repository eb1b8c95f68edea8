/*
 * Checks the state an engine keeps in memory: running jobs, script folders and settings, and the
 * script analysis that looks folders up. Registering a job yields a token below the caller's and a
 * generation number. Ending it takes the name and that number, so a replaced job cannot remove its
 * successor's entry, and JobRegistration ties this ending to an owner's lifetime. Script folders
 * are recorded by name, and analysing a script under such a name lets its modules resolve there.
 */
#include "core/engine/engine.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "core/engine/job_registration.h"
#include "core/engine/script_setup.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

TEST(JobRegistry, ASecondJobUnderANameCancelsTheFirstAndKeepsItsOwnEntry) {
  Engine engine("/tmp/unused-home", Settings{});
  async::CancellationToken root;
  auto first = engine.register_job("run-1", root);
  EXPECT_EQ(first.generation, 1u);
  auto second = engine.register_job("run-1", root);
  EXPECT_TRUE(first.token.is_cancelled());
  EXPECT_FALSE(second.token.is_cancelled());
  EXPECT_FALSE(root.is_cancelled());

  // The first job ends late: its finish must not remove the second job's entry.
  engine.finish_job("run-1", first.generation);
  engine.register_job("other", root);
  engine.cancel_job("run-1");
  EXPECT_TRUE(second.token.is_cancelled()) << "run-1 was still registered under the second job";

  // Removal is observed through the token: after the matching finish, cancel_job finds no entry
  // under the name, so the third token stays uncancelled.
  auto third = engine.register_job("run-1", root);
  engine.finish_job("run-1", third.generation);
  engine.finish_job("run-1", third.generation);  // twice: nothing happens
  engine.finish_job("never-registered", 99);
  engine.cancel_job("run-1");  // finished: nothing left to cancel
  EXPECT_FALSE(third.token.is_cancelled());
}

TEST(JobRegistry, ARegistrationEndsWithItsOwnerAndLeavesALaterJobAlone) {
  Engine engine("/tmp/unused-home", Settings{});
  async::CancellationToken root;
  // Held in an optional so that the test can destroy the first registration while the second is
  // still alive.
  std::optional<JobRegistration> first(std::in_place, engine, "s", root);
  EXPECT_TRUE(engine.has_job("s"));
  {
    // A second job under the name cancels the first and owns the entry from then on.
    const JobRegistration second(engine, "s", root);
    EXPECT_TRUE(first->token().is_cancelled());
    // Two finishes and then the destructor end the first job three times. None may touch the
    // entry, which carries the second job's generation by now.
    first->finish();
    first->finish();
    EXPECT_TRUE(engine.has_job("s")) << "the first job's end removed the second job's entry";
    first.reset();
    EXPECT_TRUE(engine.has_job("s"));
    EXPECT_FALSE(second.token().is_cancelled());
  }
  EXPECT_FALSE(engine.has_job("s")) << "the owner's end ends the registration";
}

TEST(JobRegistry, CancellingTheParentCancelsEveryJobUnderIt) {
  Engine engine("/tmp/unused-home", Settings{});
  async::CancellationToken request;
  auto a = engine.register_job("a", request);
  auto b = engine.register_job("b", request);
  // Cancelling travels from parent to child only: here it reaches both jobs, while replacing a job
  // in the first test left its root alone.
  request.cancel();
  EXPECT_TRUE(a.token.is_cancelled());
  EXPECT_TRUE(b.token.is_cancelled());
}

TEST(JobRegistry, GenerationsAreUniqueAcrossThreads) {
  Engine engine("/tmp/unused-home", Settings{});
  async::CancellationToken root;
  std::mutex m;
  std::set<std::uint64_t> seen;
  std::vector<std::thread> threads;
  // Eight threads with 200 registrations each make 1600, spread over five names so that they keep
  // replacing each other's jobs. Counting per name would give each name's 320 jobs the same
  // numbers and leave far fewer than 1600 distinct ones.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto job = engine.register_job("job-" + std::to_string(i % 5), root);
        // Guards only the test's set. It is taken after register_job, so the registrations
        // themselves still race.
        std::lock_guard l(m);
        seen.insert(job.generation);
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(seen.size(), 1600u);
  EXPECT_EQ(*seen.begin(), 1u);
}

TEST(ScriptFolders, SetReplaceAndRemove) {
  Engine engine("/tmp/unused-home", Settings{});
  EXPECT_EQ(engine.script_folder(std::nullopt), std::nullopt);
  engine.set_script_path("cli-1", std::filesystem::path("/a"));
  engine.set_script_path("cli-1", std::filesystem::path("/b"));
  EXPECT_EQ(engine.script_folder(std::string("cli-1")), std::filesystem::path("/b"));
  engine.set_script_path("cli-1", std::nullopt);
  EXPECT_EQ(engine.script_folder(std::string("cli-1")), std::nullopt);
}

TEST(Settings, SnapshotsAreFullCopies) {
  Settings s;
  s.toolchain = "nightly";
  s.project_tasks["build"].features = {"x"};
  Engine engine("/tmp/unused-home", s);
  auto snap = engine.settings_snapshot();
  EXPECT_EQ(snap, s);
  snap.toolchain = "changed";
  EXPECT_EQ(engine.settings_snapshot().toolchain, "nightly");
}

TEST(AnalyseScript, WrapsUnderTheFolderRecordedForTheName) {
  test::TempDir home;
  Engine engine(home.path(), Settings{});
  const fs::path folder = home / "scripts";
  fs::create_directories(folder);
  test::write_file(folder / "m.rs", "");
  engine.set_script_path("cli-1", folder);

  // The `mod m;` line is what makes the folder matter: with a folder the wrapped source gets a
  // `#[path = ` attribute, without one it does not.
  const std::string_view script = "mod m;\nlet x = 1;";
  AnalysedScript named = analyse_script(engine, "cli-1", script);
  EXPECT_EQ(named.folder, folder);
  ASSERT_TRUE(named.wrapped.has_value());
  EXPECT_EQ(named.wrapped, wrap_script(script, folder));
  EXPECT_NE(named.wrapped->main_rs.find("#[path = "), std::string::npos);

  AnalysedScript agent = analyse_script(engine, std::nullopt, script);
  EXPECT_EQ(agent.folder, std::nullopt);
  ASSERT_TRUE(agent.wrapped.has_value());
  EXPECT_EQ(agent.wrapped->main_rs.find("#[path = "), std::string::npos);

  AnalysedScript bad = analyse_script(engine, "cli-1", "//! ```cargo\n");
  ASSERT_FALSE(bad.wrapped.has_value());
  EXPECT_EQ(bad.wrapped.error().line, 1u);
}

}  // namespace
}  // namespace zephrin::core
