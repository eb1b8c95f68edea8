// The regular expressions of the diagnostics module: fixed texts, each compiled once per process on
// first use and then shared read-only by every thread (matching on a const RE2 is thread-safe).
//
// The texts are written with Unicode semantics for \d (any decimal digit) and \s (the White_Space
// set) and translated for RE2, whose own \d and \s are ASCII-only. A digit run that is not plain
// ASCII therefore matches but does not read as a number (see read_u32).
#pragma once

#include <re2/re2.h>

namespace zephrin::core {

/// A script location in rendered compiler output. Groups, named as `rewrite_line_references` reads
/// them: 1 "lead" the drive and folder prefix, 2 "file" the bin name, 3 "line", 4 "column". The
/// prefix also takes colour codes written right in front of the path.
const re2::RE2& location_pattern();

/// A numbered gutter line of rendered output. Groups: 1 colour codes and blanks before the number,
/// 2 the line number, 3 colour codes, blanks and the bar, or the "- " / "+ " marker that rustc puts
/// there on the lines of a suggestion diff.
const re2::RE2& gutter_pattern();

/// A package or crate name between backticks in cargo's error text. Group 1: the name.
const re2::RE2& package_pattern();

/// A location in a script's standard error (panics, backtraces). Groups, named as
/// `rewrite_line_references` reads them: 1 "file" the bin name, 2 "line", 3 "column", optional.
/// The optional prefix (a drive with folders, an absolute POSIX folder path, or "./") belongs to
/// the match, so it is replaced with the rest.
const re2::RE2& panic_location_pattern();

/// The line a panic's message follows, its line feed included. Groups: 1 line, 2 column.
const re2::RE2& panic_pattern();

}  // namespace zephrin::core
