#include "registry/crates_error.h"

#include <fmt/format.h>

namespace zephrin::registry {

std::string retry_after_debug(std::optional<std::uint64_t> seconds) {
  if (!seconds) return "None";
  // A duration's debug form: whole seconds as "Ns", but nothing at all as "0ns".
  return *seconds == 0 ? "Some(0ns)" : fmt::format("Some({}s)", *seconds);
}

std::string CratesError::text() const {
  struct Display {
    std::string operator()(const Network& e) const { return "network error: " + e.text; }
    std::string operator()(const Http& e) const {
      return fmt::format("{} answered HTTP {} for {}", kRegistryDisplayName, e.status, e.url);
    }
    std::string operator()(const RateLimited& e) const {
      return fmt::format("{} is rate limiting this client (retry after {})", kRegistryDisplayName,
                         retry_after_debug(e.retry_after_seconds));
    }
    std::string operator()(const NotFound& e) const {
      return fmt::format("crate `{}` was not found on {}", e.name, kRegistryDisplayName);
    }
    std::string operator()(const BadAnswer& e) const {
      return fmt::format("unexpected answer from {}: {}", kRegistryDisplayName, e.text);
    }
    std::string operator()(const InvalidName& e) const { return fmt::format("`{}` is not a valid crate name", e.name); }
    std::string operator()(const NothingCached& e) const { return "nothing cached for " + e.label; }
    std::string operator()(const Unreachable& e) const {
      return fmt::format("{}: {} is unreachable and nothing is cached ({})", e.label, kRegistryDisplayName,
                         e.error ? e.error->text() : std::string());
    }
  };
  return std::visit(Display{}, value_);
}

}  // namespace zephrin::registry
