/*
 * Names runs and checks and keeps the newest run's output for later calls. One mutex guards the
 * kept output for both storing and shaping, while the run counter is atomic and needs no lock.
 */
#include "agent/tools/tool_host.h"

#include <fmt/format.h>

#include "agent/output/shape_output.h"

namespace zephrin::agent {

namespace {
constexpr std::uint32_t kRunNames = 8;

std::string run_name(const std::string& instance, std::uint32_t k) { return fmt::format("{}-run-{}", instance, k); }
}  // namespace

std::string ToolHost::next_run_job_name() {
  // The first call gets 0 and the ninth gets 0 again. The counter wraps at 2^32, a multiple of 8,
  // so the rotation goes on unbroken.
  const std::uint32_t k = run_counter_.fetch_add(1, std::memory_order_relaxed) % kRunNames;
  return run_name(instance_name, k);
}

void ToolHost::store_last_output(std::optional<core::CapturedOutput> output) {
  std::optional<core::CapturedOutput> previous;
  {
    std::lock_guard lock(last_output_mutex_);
    previous = std::exchange(last_output_, std::move(output));
  }
  // A capture may be hundreds of megabytes: released outside the lock.
}

AgentOutput ToolHost::shaped_last_output(std::optional<std::uint64_t> max_chars) const {
  // Held while shaping too, as a store could otherwise replace the capture being read.
  std::lock_guard lock(last_output_mutex_);
  if (!last_output_) return empty_agent_output();
  return shape_output(*last_output_, max_chars);
}

std::vector<std::string> instance_script_names(const std::string& instance_name) {
  std::vector<std::string> names;
  for (std::uint32_t k = 0; k < kRunNames; ++k) names.push_back(run_name(instance_name, k));
  names.push_back(check_script_name(instance_name));
  return names;
}

std::string check_script_name(const std::string& instance_name) { return instance_name + "-check"; }

}  // namespace zephrin::agent
