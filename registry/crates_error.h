// The registry client's failure value: one variant per way a registry question can fail, each with
// its one display text.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace zephrin::registry {

/// The registry's name inside the client's error texts.
inline constexpr const char* kRegistryDisplayName = "crates.io";

class CratesError {
 public:
  /// The transport could not complete the request.
  struct Network {
    std::string text;
  };
  /// A status that no other variant covers.
  struct Http {
    std::uint16_t status = 0;
    std::string url;
  };
  /// HTTP 429, with the whole seconds of the answer's Retry-After when it had a usable one.
  struct RateLimited {
    std::optional<std::uint64_t> retry_after_seconds;
  };
  /// HTTP 404 or 410.
  struct NotFound {
    std::string name;
  };
  /// An answer that cannot be used: not the expected JSON, or an index file without a usable line.
  struct BadAnswer {
    std::string text;
  };
  struct InvalidName {
    std::string name;
  };
  struct NothingCached {
    std::string label;
  };
  /// A passing failure while the disk cache held nothing to fall back on.
  struct Unreachable {
    std::string label;
    std::shared_ptr<const CratesError> error;
  };
  using Variant =
      std::variant<Network, Http, RateLimited, NotFound, BadAnswer, InvalidName, NothingCached, Unreachable>;

  template <class V>
    requires std::is_constructible_v<Variant, V&&>
  CratesError(V&& v) : value_(std::forward<V>(v)) {}  // NOLINT: each variant converts implicitly

  static CratesError unreachable(std::string label, CratesError cause) {
    return Unreachable{std::move(label), std::make_shared<const CratesError>(std::move(cause))};
  }

  const Variant& value() const { return value_; }
  template <class V>
  const V* get_if() const {
    return std::get_if<V>(&value_);
  }
  template <class V>
  bool is() const {
    return std::holds_alternative<V>(value_);
  }

  /// The display text, as the agent reads it.
  std::string text() const;

 private:
  Variant value_;
};

/// The optional delay as the rate-limit text shows it: "None", "Some(30s)", "Some(0ns)".
std::string retry_after_debug(std::optional<std::uint64_t> seconds);

}  // namespace zephrin::registry
