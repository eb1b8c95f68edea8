// A job under a name in the engine's registry for as long as the owner lives: registering cancels a
// job still registered under the name, and the registration ends on every way out, also when the
// task holding it is dropped, so a job that stops early never leaves its name for a later one to
// cancel.
#pragma once

#include <string>
#include <utility>

#include "core/async/cancellation.h"
#include "core/engine/engine.h"

namespace zephrin::core {

class JobRegistration {
 public:
  JobRegistration(Engine& engine, std::string name, const async::CancellationToken& parent)
      : engine_(engine), name_(std::move(name)), job_(engine.register_job(name_, parent)) {}
  JobRegistration(const JobRegistration&) = delete;
  JobRegistration& operator=(const JobRegistration&) = delete;
  ~JobRegistration() { finish(); }

  const async::CancellationToken& token() const { return job_.token; }
  /// Ends the registration now; later calls do nothing.
  void finish() {
    if (std::exchange(active_, false)) engine_.finish_job(name_, job_.generation);
  }

 private:
  Engine& engine_;
  std::string name_;
  RegisteredJob job_;
  bool active_ = true;
};

}  // namespace zephrin::core
