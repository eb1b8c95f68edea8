// The one context every tool call reaches the rest of the system through: the engine, the optional
// rust-analyzer, registry and window services, the newest run's output and the run-name counter.
// Built once by the MCP main and shared by counted reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "agent/services/services.h"
#include "agent/types/agent_output.h"
#include "core/engine/engine.h"
#include "core/output/capture.h"

namespace zephrin::agent {

class ToolHost {
 public:
  ToolHost(std::string app, std::string instance, std::shared_ptr<core::Engine> shared_engine)
      : app_name(std::move(app)), instance_name(std::move(instance)), engine(std::move(shared_engine)) {}
  ToolHost(const ToolHost&) = delete;
  ToolHost& operator=(const ToolHost&) = delete;

  /// This program's own log name, read by `read_app_log` when the request names none.
  const std::string app_name;
  /// "mcp" and the process id: the stem of the run and check names.
  const std::string instance_name;
  const std::shared_ptr<core::Engine> engine;
  // The services are filled in by the main before the host is shared, and never change afterwards.
  std::shared_ptr<CodeIntel> code_intel;
  std::shared_ptr<CrateSearch> crate_search;
  /// Present only with --attach.
  std::shared_ptr<WindowLink> window;

  /// "{instance}-run-{k}", k taken from the run counter modulo 8: eight names in rotation.
  std::string next_run_job_name();

  /// Replaces the kept capture (also with none).
  void store_last_output(std::optional<core::CapturedOutput> output);

  /// The kept capture shaped to `max_chars`; the empty output (budget 200000) when none is kept.
  AgentOutput shaped_last_output(std::optional<std::uint64_t> max_chars) const;

  /// Whether a window is attached and listening now.
  bool window_listening() const { return window && window->is_listening(); }

 private:
  mutable std::mutex last_output_mutex_;
  std::optional<core::CapturedOutput> last_output_;
  std::atomic<std::uint32_t> run_counter_{0};
};

/// The run names of an instance, in release order: the eight run names, then the check name.
std::vector<std::string> instance_script_names(const std::string& instance_name);

/// The script name of every check_script of an instance.
std::string check_script_name(const std::string& instance_name);

}  // namespace zephrin::agent
