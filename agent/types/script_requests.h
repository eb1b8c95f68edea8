// The arguments of the script tools: run, check, format, export and build a script.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/types/crates_arg.h"
#include "agent/types/describe.h"
#include "agent/types/tool_error.h"
#include "core/json/json.h"

namespace zephrin::agent {

using core::json::Json;

// Shared by the check, export and build requests, so the accepted forms of `crates` are spelled
// out once, in the description for `run_script`.
inline constexpr std::string_view kCratesAsForRunScript = "Extra crates, as for `run_script`.";

// What `run_script` accepts. The optional members keep "not given" apart from a given value, so
// that the tool can apply its own default afterwards.
struct RunScriptRequest {
  std::string code{};
  std::optional<CratesArg> crates{};
  bool release = false;
  std::vector<std::string> args{};
  // The JSON key is "stdin". The member has another name because `stdin` is a macro in the C
  // standard library, and a member called that could be rewritten by the preprocessor.
  std::optional<std::string> stdin_text{};
  // Seconds, with fractions allowed. An empty optional stands for the default named in the
  // description and not for a run without a limit.
  std::optional<double> timeout_s{};
  // Holds the count as the caller gave it; the limits belong to bounded_count with kOutputChars.
  // There a missing count gives 200000, 0 gives 1 and 500000 gives 200000.
  std::optional<std::uint64_t> max_output_chars{};
  bool operator==(const RunScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<RunScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

// Has no arguments, input text or time limit, as those matter only to a script that runs.
struct CheckScriptRequest {
  std::string code{};
  std::optional<CratesArg> crates{};
  // False selects `cargo check`, true selects `cargo clippy`.
  bool clippy = false;
  bool operator==(const CheckScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<CheckScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

// Takes no `crates`, unlike the other script requests; dependencies written in the code's own
// header stay as they are.
struct FormatScriptRequest {
  std::string code{};
  bool operator==(const FormatScriptRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<FormatScriptRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

struct ExportProjectRequest {
  std::string code{};
  // Plain text at this point. The conditions on the folder given in the description are not part
  // of the type, so a filled record does not mean that they hold.
  std::string output_folder{};
  // Left empty when the caller gives no name, so the default `script` is not filled in here.
  std::optional<std::string> name{};
  std::optional<CratesArg> crates{};
  bool operator==(const ExportProjectRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<ExportProjectRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

// Has the same shape as ExportProjectRequest, but its path names a single program file instead of
// a folder.
struct BuildAppRequest {
  std::string code{};
  std::string output_exe{};
  std::optional<std::string> name{};
  std::optional<CratesArg> crates{};
  bool operator==(const BuildAppRequest&) const = default;

  /// The call's arguments (null when it carried none) as this record, or `InvalidArguments` of
  /// `tool` with the reader's message.
  static std::expected<BuildAppRequest, ToolError> from_args(std::string_view tool, Json arguments);
};

// Pairs each JSON key with its member and the text that explains it to the agent. Defaults and
// limits quoted in these texts are prose, not code: when kOutputChars changes, the 200000 below
// has to be changed by hand.
template <>
struct Describe<RunScriptRequest> {
  static constexpr std::string_view name = "RunScriptRequest";
  static constexpr std::string_view doc = "Arguments of `run_script`.";
  // Neighbouring string literals join into one text with nothing between them, so a space at the
  // end of a piece is needed, and a line break exists only where `\n` is written.
  static constexpr auto fields = std::tuple{
      field("code", &RunScriptRequest::code)
          .described("The Rust script. Either loose statements (wrapped in `fn main() -> Result<(), Box<dyn "
                     "Error>>`, so `?` works)\nor a full program with its own `fn main`. `value.dump()` shows any "
                     "`Serialize` value as a tree,\n`rows.dump_table()` as a table, `v.dump_debug()` for "
                     "`Debug`-only types."),
      field("crates", &RunScriptRequest::crates)
          .described("Extra crates, merged into the script's header: a map such as\n`{\"serde\": {\"version\": "
                     "\"1\", \"features\": [\"derive\"]}, \"itertools\": \"0.13\"}` or TOML text\n(`itertools = "
                     "\"0.13\"`). Crates can also be declared in the code itself, in a leading\n`//! ```cargo` / "
                     "`//! [dependencies]` doc block."),
      field("release", &RunScriptRequest::release)
          .described("Build with optimizations (slower to compile, faster to run). Default false.")
          .defaulted(),
      field("args", &RunScriptRequest::args).described("Command-line arguments for the script.").omitted_when_default(),
      field("stdin", &RunScriptRequest::stdin_text).described("Text for the script's standard input."),
      field("timeout_s", &RunScriptRequest::timeout_s)
          .described("Kill the script after this many seconds of running (building is not limited). Default 60."),
      field("max_output_chars", &RunScriptRequest::max_output_chars)
          .described("Character budget for the returned output. Default and maximum 200000; the rest is\ndropped "
                     "and `output.truncated` is set."),
  };
};

// The default of `clippy` stands in two places, the member's initializer and the description here,
// and both must say the same.
template <>
struct Describe<CheckScriptRequest> {
  static constexpr std::string_view name = "CheckScriptRequest";
  static constexpr std::string_view doc = "Arguments of `check_script`.";
  static constexpr auto fields = std::tuple{
      field("code", &CheckScriptRequest::code)
          .described("The Rust script (statements or a program), as for `run_script`."),
      field("crates", &CheckScriptRequest::crates).described(kCratesAsForRunScript),
      field("clippy", &CheckScriptRequest::clippy)
          .described("Use `cargo clippy` instead of `cargo check`. Default false.")
          .defaulted(),
  };
};

// A single field, yet still a std::tuple like the other records, so for_each_field can treat it
// alike.
template <>
struct Describe<FormatScriptRequest> {
  static constexpr std::string_view name = "FormatScriptRequest";
  static constexpr std::string_view doc = "Arguments of `format_script`.";
  static constexpr auto fields = std::tuple{
      field("code", &FormatScriptRequest::code)
          .described("The Rust script. Its `//!` dependency header is kept as written."),
  };
};

// `name` and `crates` are optional members, so leaving them out of a call is different from
// passing an empty string or an empty map.
template <>
struct Describe<ExportProjectRequest> {
  static constexpr std::string_view name = "ExportProjectRequest";
  static constexpr std::string_view doc = "Arguments of `export_project`.";
  static constexpr auto fields = std::tuple{
      field("code", &ExportProjectRequest::code).described("The Rust script to export."),
      field("output_folder", &ExportProjectRequest::output_folder)
          .described("Full path of the folder to write. It must be absent, empty, or an earlier Zephrin export."),
      field("name", &ExportProjectRequest::name)
          .described("Package name. Default `script`, made safe for a crate name."),
      field("crates", &ExportProjectRequest::crates).described(kCratesAsForRunScript),
  };
};

// The key `output_exe` is what callers send; renaming it breaks existing calls even if the member
// keeps its name.
template <>
struct Describe<BuildAppRequest> {
  static constexpr std::string_view name = "BuildAppRequest";
  static constexpr std::string_view doc = "Arguments of `build_app`.";
  static constexpr auto fields = std::tuple{
      field("code", &BuildAppRequest::code).described("The Rust script to build."),
      field("output_exe", &BuildAppRequest::output_exe).described("Full path of the program file to write."),
      field("name", &BuildAppRequest::name).described("Package name. Default `script`."),
      field("crates", &BuildAppRequest::crates).described(kCratesAsForRunScript),
  };
};

}  // namespace zephrin::agent
