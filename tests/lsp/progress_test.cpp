/*
 * Feeds progress and status messages into a WorkDoneProgress record and checks the one server
 * state derived from it. Before the handshake that state is starting. After it, a final state
 * comes first, then the progress entry touched last, then the server's latest status, and with
 * none of these, whether some progress has ended. The record bounds how many tokens it tracks, and
 * once that bound is passed only the status decides.
 */
#include "lsp/progress.h"

#include <time.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/support/sanitizer_slowdown.h"

namespace zephrin::lsp {
namespace {

// The token is Json so that a test can pass a number or a string; the value is JSON text and is
// parsed here.
Json progress(Json token, std::string value) {
  Json p = Json::object();
  p["token"] = std::move(token);
  p["value"] = Json::parse(value);
  return p;
}

// A record in which nothing has begun. Without the flag each derived state would be starting,
// whatever was applied.
WorkDoneProgress after_handshake() {
  WorkDoneProgress p;
  p.handshake_done = true;
  return p;
}

TEST(DeriveServerState, FollowsBeginsReportsAndEnds) {
  WorkDoneProgress p;
  apply_progress(p, progress("t", R"({"kind":"begin","title":"Indexing","message":"3/10","percentage":30})"));
  EXPECT_EQ(derive_server_state(p), ServerState::starting());  // nothing shows before the handshake
  p.handshake_done = true;
  // The begin that came before the handshake was recorded all the same and shows now, its title
  // and message joined by a colon.
  EXPECT_EQ(derive_server_state(p), ServerState::loading("Indexing: 3/10", 30));
  // An empty message does not erase the last one, and a report without a percentage keeps the 30.
  apply_progress(p, progress("t", R"({"kind":"report","message":""})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("Indexing: 3/10", 30));
  apply_progress(p, progress("t", R"({"kind":"report","message":"4/10"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("Indexing: 4/10", 30));
  apply_progress(p, progress("other", R"({"kind":"end"})"));
  EXPECT_FALSE(p.progress_ended);  // an unknown token changes nothing
  apply_progress(p, progress("t", R"({"kind":"end"})"));
  // The only entry has ended and no status ever came, so the end of progress alone makes the
  // server ready.
  EXPECT_EQ(derive_server_state(p), ServerState::ready());
}

TEST(DeriveServerState, TheLatestEntryDecides) {
  auto p = after_handshake();
  // Nothing has begun or ended yet, which counts as loading with a default text, not as ready.
  EXPECT_EQ(derive_server_state(p), ServerState::loading("loading workspace"));
  apply_progress(p, progress("a", R"({"kind":"begin","title":"A"})"));
  apply_progress(p, progress(5, R"({"kind":"begin","message":"B"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("B"));
  // A report moves its entry to the front of attention: "a" began first but was touched last, so
  // it shows instead of "B".
  apply_progress(p, progress("a", R"({"kind":"report","percentage":7})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("A", 7));
  apply_progress(p, progress("5", R"({"kind":"begin","title":"again"})"));  // the number 5 and "5" are one token
  EXPECT_EQ(p.active.size(), 2u);
  // A second begin replaces the entry instead of merging into it; otherwise the old message would
  // give "again: B".
  EXPECT_EQ(derive_server_state(p), ServerState::loading("again"));
}

TEST(ApplyProgress, IgnoresCheckRunsAndIllFormedParams) {
  // The word is found anywhere in the token and in any letter case.
  for (std::string token : {"rustAnalyzer/Flycheck/0", "FLYCHECK", "flycheck"}) {
    auto p = after_handshake();
    apply_progress(p, progress(token, R"({"kind":"begin","title":"cargo check"})"));
    apply_progress(p, progress(token, R"({"kind":"end"})"));
    EXPECT_TRUE(p.active.empty()) << token;
    // The end has to be ignored too, or a finished check run would make the server look ready
    // while it is still loading.
    EXPECT_FALSE(p.progress_ended) << token;
  }
  auto p = after_handshake();
  // In turn: no object, no token, a token that is neither string nor number, a value that is no
  // object, and an unknown kind. They share one record, so an entry left by any of them fails the
  // check below.
  for (const auto* params : {R"(null)", R"({"value":{"kind":"begin"}})", R"({"token":true,"value":{"kind":"begin"}})",
                             R"({"token":"t","value":5})", R"({"token":"t","value":{"kind":"start"}})"})
    apply_progress(p, Json::parse(params));
  EXPECT_TRUE(p.active.empty());
  // 4294967296 is 2^32, one more than 32 unsigned bits hold. The begin itself is still accepted;
  // only its percentage is dropped.
  for (const auto* percentage : {"4294967296", "-1", "12.5"}) {
    apply_progress(p, progress("t", std::string(R"({"kind":"begin","percentage":)") + percentage + "}"));
    EXPECT_FALSE(p.active.back().percentage) << percentage;
  }
  // Both ends of the range are kept. The check is for presence, so a percentage of 0 passes as
  // well.
  for (const auto* percentage : {"0", "100"}) {
    apply_progress(p, progress("t", std::string(R"({"kind":"begin","percentage":)") + percentage + "}"));
    EXPECT_TRUE(p.active.back().percentage) << percentage;
  }
}

TEST(ApplyProgress, BegunTokensPastTheBoundAreDroppedAndTheStatusDecides) {
  auto p = after_handshake();
  for (std::size_t i = 0; i < kMaxActiveProgress; ++i)
    apply_progress(p, progress("t" + std::to_string(i), R"({"kind":"begin","title":"T"})"));
  apply_progress(p, progress("t0", R"({"kind":"begin","title":"again"})"));  // an active token, not a new one
  ASSERT_EQ(p.active.size(), kMaxActiveProgress);
  EXPECT_EQ(derive_server_state(p), ServerState::loading("again"));
  EXPECT_FALSE(p.progress_ended);

  // One new token past the bound clears the whole list, not just the newcomer.
  apply_progress(p, progress("one more", R"({"kind":"begin","title":"T"})"));
  EXPECT_TRUE(p.active.empty());
  EXPECT_EQ(derive_server_state(p), ServerState::ready());  // no status came: the dropped ones count as ended
  apply_progress(p, progress("late", R"({"kind":"begin","title":"Late"})"));
  apply_progress(p, progress("t1", R"({"kind":"report","message":"m"})"));
  EXPECT_TRUE(p.active.empty()) << "no token is tracked after a flood";
  // From here the status alone moves the state, and it can take a ready server back to loading.
  apply_server_status(p, Json::parse(R"({"quiescent":false,"message":"Fetching"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("Fetching"));
  apply_server_status(p, Json::parse(R"({"quiescent":true,"health":"ok"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::ready());
}

// CPU time of the calling thread, not wall time, so other work on a busy machine does not count
// towards the limit.
double progress_thread_cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

TEST(ApplyProgress, AFloodOfDistinctBeginsCostsTimeLinearInItsLength) {
  // 100k begins never ended take a fraction of a second; a list searched for each begin's token
  // while it keeps every one of them takes over ten.
  auto p = after_handshake();
  const double start = progress_thread_cpu_seconds();
  for (int i = 0; i < 100'000; ++i)
    apply_progress(p, progress("token-" + std::to_string(i), R"({"kind":"begin","title":"Flood"})"));
  const double spent = progress_thread_cpu_seconds() - start;
  EXPECT_LE(p.active.size(), kMaxActiveProgress);
  // The limit grows with the slowdown factor, since sanitizer builds run the same loop more
  // slowly.
  EXPECT_LT(spent, 2.0 * test::kSanitizerSlowdown) << "CPU seconds";
  apply_server_status(p, Json::parse(R"({"quiescent":true})"));
  EXPECT_EQ(derive_server_state(p), ServerState::ready());
}

TEST(DeriveServerState, StatusWithoutActiveProgress) {
  struct Case {
    std::string status;
    ServerState expected;
  };
  // An empty message falls back to the default text, and of the health values here only "error"
  // makes a quiescent server failed. The last case still counts as a status: had it been ignored,
  // the ended progress would have given ready.
  const Case cases[] = {
      {R"({"quiescent":false,"message":""})", ServerState::loading("loading workspace")},
      {R"({"quiescent":false,"message":"Fetching"})", ServerState::loading("Fetching")},
      {R"({"quiescent":true,"health":"warning"})", ServerState::ready()},
      {R"({"quiescent":true,"health":"error","message":"x"})", ServerState::failed("x")},
      {R"({"quiescent":true})", ServerState::ready()},
      {R"("not an object")", ServerState::loading("loading workspace")},
  };
  for (const auto& c : cases) {
    auto p = after_handshake();
    p.progress_ended = true;  // no longer matters once a status came
    apply_server_status(p, Json::parse(c.status));
    EXPECT_EQ(derive_server_state(p), c.expected) << c.status;
  }
  auto p = after_handshake();
  apply_progress(p, progress("t", R"({"kind":"begin","title":"Indexing"})"));
  apply_server_status(p, Json::parse(R"({"quiescent":true,"health":"ok"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::loading("Indexing"));  // the active entry decides
}

TEST(DeriveServerState, AFinalStateHolds) {
  auto p = after_handshake();
  // Without this, the begin applied next would give loading with the text "late".
  p.final_state = ServerState::stopped();
  apply_progress(p, progress("t", R"({"kind":"begin","title":"late"})"));
  EXPECT_EQ(derive_server_state(p), ServerState::stopped());
}

}  // namespace
}  // namespace zephrin::lsp
