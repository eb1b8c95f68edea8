// The words of a strict JSON reader's errors: how a found value is named, the expected kinds, and
// the templates that join them ("invalid type: {found}, expected {kind}"). Every reader of outside
// JSON records speaks with these, so the same mistake reads the same wherever it is made.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

namespace zephrin::core::json {

/// The kinds of JSON value as the error texts tell them apart.
enum class JsonKind { Null, Boolean, Integer, Float, String, Sequence, Map };

/// How an error names a value it did not expect: "null", "boolean `true`", "integer `-1`",
/// "floating point `2.5`", "string \"a\"" (debug-quoted), "sequence" or "map". `text` is the
/// number or boolean as written, or the string's content (only its start when it is long: outside
/// input can be of any length); the other kinds ignore it.
std::string found_value(JsonKind kind, std::string_view text = {});

/// The same for a parsed value. A floating-point number is shown in the shortest form that reads
/// back as the same value, with ".0" when it is whole.
std::string found_value(const nlohmann::json& value);
std::string found_value(const nlohmann::ordered_json& value);

/// The shortest decimal text that reads back as `value`, with ".0" when it would look whole.
std::string float_text(double value);

// Expected kinds of leaf values.
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectSequence = "a sequence";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kExpectPath = "path string";
inline constexpr std::string_view kExpectF32 = "f32";
inline constexpr std::string_view kExpectF64 = "f64";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectI32 = "i32";
inline constexpr std::string_view kExpectU32 = "u32";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectUsize = "usize";

/// "struct {name}": the expected kind of a record.
std::string expect_struct(std::string_view name);
/// "one of `a`, `b`, `c`": the expected kind of an enumeration ("`a` or `b`" for two, "`a` for one).
std::string expect_one_of(std::span<const std::string_view> variants);

/// "invalid type: {found}, expected {expected}".
std::string invalid_type(std::string_view found, std::string_view expected);
/// "invalid value: {found}, expected {expected}".
std::string invalid_value(std::string_view found, std::string_view expected);
/// "invalid length {length}, expected {expected}".
std::string invalid_length(std::size_t length, std::string_view expected);
/// "missing field `{key}`".
std::string missing_field(std::string_view key);
/// "duplicate field `{key}`".
std::string duplicate_field(std::string_view key);
/// "unknown variant `{name}`, expected {expected}" (the name's start only when it is long).
std::string unknown_variant(std::string_view name, std::string_view expected);

}  // namespace zephrin::core::json
