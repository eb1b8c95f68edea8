// The `crates` argument of the tools that build a script: TOML text or a JSON object from crate
// name to version text or dependency table, and its reading into the crates to merge.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

struct CratesArg {
  using Text = std::string;                   // TOML: dependency lines, a [dependencies] section or one inline table
  using Table = std::map<std::string, Json>;  // crate name to any JSON value, names in byte order

  std::variant<Text, Table> value;
  bool operator==(const CratesArg&) const = default;

  static CratesArg of_text(Text text);
  static CratesArg of_table(Table table);

  /// Reads the value of a `crates` key: null gives nothing, a string the text form, an object the
  /// table form; anything else fails with the reader's message.
  static std::expected<std::optional<CratesArg>, std::string> from_json(Json value);
  /// The JSON form the client gave: a string, or an object in name order.
  static Json to_json(const CratesArg& crates);
};

inline constexpr std::string_view kCratesArgMismatch = "data did not match any variant of untagged enum CratesArg";

/// The untagged form's documentation, for its schema.
struct CratesArgDoc {
  static constexpr std::string_view name = "CratesArg";
  static constexpr std::string_view doc =
      "Extra crates for a script.\n\n"
      "Either a map (`{\"serde\": {\"version\": \"1\", \"features\": [\"derive\"]}, \"itertools\": \"0.13\"}`) or\n"
      "TOML text: the dependency lines (`serde = { version = \"1\", features = [\"derive\"] }`), a\n"
      "pasted `[dependencies]` section, or a single inline table (`{ itertools = \"0.13\" }`).";
  static constexpr std::string_view text_doc = "TOML text.";
  static constexpr std::string_view table_doc = "Crate name to version string or dependency table.";
};

}  // namespace zephrin::agent
