// Starting job holders: one for a job whose start is known, one ahead of a job yet to come, and the
// start handed to a holder that came ahead. Internals of the job facility; not an interface.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/platform/command.h"
#include "core/platform/fd.h"

namespace zephrin::core::platform::detail {

/// A holder of ours, noted as our own child: its pid, a pidfd of it and our end of its socket.
struct StartedHolder {
  pid_t pid = 0;
  Fd pidfd;
  Fd control;
};

/// Starts a holder with the argv `args`, the environment `env` and `stdio` as its standard streams
/// (-1 keeps ours); on the thread that starts jobs. `command` names what failed.
Result<StartedHolder> start_holder(std::vector<std::string> args, std::vector<std::string> env, const int (&stdio)[3],
                                   const Command& command);

/// Starts a holder ahead of its job, with the null device as its standard streams; on the thread
/// that starts jobs.
Result<StartedHolder> start_holder_ahead();

/// Hands a holder started ahead the start a directly started one would get from `args` and `env`
/// (those of start_holder), with `stdio` as the child's standard streams (-1: ours). False when it
/// cannot take it (it was killed, say): it is then to be discarded.
bool hand_start(const StartedHolder& holder, const std::vector<std::string>& args, const std::vector<std::string>& env,
                const int (&stdio)[3]);

/// Kills a holder that holds no job and reaps it.
void discard_holder(StartedHolder holder);

/// A holder started ahead (JobHoldersAhead), when one is ready; the next is then started behind it
/// while more starts are to come. On the thread that starts jobs, a holder on its way is ready.
std::optional<StartedHolder> take_holder_ahead();

}  // namespace zephrin::core::platform::detail
