// The golden table of the script model: for each script its header, its generated bin source, mode
// and line count; then every script that should compile is built by the real cargo and rustc, its
// program is run, and each deliberate error on script line L is reported by rustc at line L + 1.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/script/header.h"
#include "core/script/wrap.h"
#include "core/text/utf8.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;

// The generated texts, spelled out independently of the code under test.
#define PRELUDE "use zephrin_dump::prelude::*;"
#define RESULT "::std::result::Result<(), ::std::boxed::Box<dyn ::std::error::Error>>"
#define OPEN "fn main() -> " RESULT " {"
#define AOPEN "#[tokio::main] async fn main() -> " RESULT " {"
#define EMPTY_MAIN " Ok(()) }"
#define INLINE_CLOSE " ;Ok(()) }"
#define APPENDED_CLOSE "\n;Ok(())\n}\n"
#define TOKIO_HEADER \
  "//! ```cargo\n//! [dependencies]\n//! tokio = { version = \"1\", features = [\"full\"] }\n//! ```\n"

enum class Build {
  Skip,      // not valid Rust as it stands (or it needs files that are left out on purpose)
  Compiles,  // builds without errors, and its program runs and exits with 0
  ErrorAt,   // rustc reports its one error at main_rs line `error_line` + 1
};

struct File {
  std::string_view name;
  std::string_view text;
};

struct Golden {
  const char* name = "";  // also the bin name
  std::string_view script = {};
  std::vector<std::uint32_t> header_lines = {};
  std::string_view dependencies = {};  // the expected table as a TOML document
  std::optional<std::pair<std::uint32_t, std::uint32_t>> dependency_lines = {};
  std::string_view main_rs = {};  // "{dir}" stands for the script folder
  ScriptMode mode = ScriptMode::Statements;
  std::uint32_t line_count = 1;
  Build build = Build::Skip;
  std::uint32_t error_line = 0;  // script line of the deliberate error
  bool with_folder = false;      // wrapped with a script folder holding `files`
  std::vector<File> files = {};
};

using enum ScriptMode;

const std::vector<Golden> kGolden = {
    // --- wrapping shapes
    {.name = "empty",
     .script = "",
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n",
     .line_count = 1,
     .build = Build::Compiles},
    {.name = "statements_only",
     .script = "let x = 1;\nprintln!(\"{x}\");",
     .main_rs = PRELUDE " " OPEN "\nlet x = 1;\nprintln!(\"{x}\");" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "trailing_line_feed_counts_a_line",
     .script = "let x = 1;\n",
     .main_rs = PRELUDE " " OPEN "\nlet x = 1;\n" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "last_statement_without_semicolon",
     .script = "let v = vec![1, 2];\nv.len()",
     .main_rs = PRELUDE " " OPEN "\nlet v = vec![1, 2];\nv.len()" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "question_mark_works",
     .script = "let n: i32 = \"42\".parse()?;\nassert_eq!(n, 42);\n",
     .main_rs = PRELUDE " " OPEN "\nlet n: i32 = \"42\".parse()?;\nassert_eq!(n, 42);\n" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "program_mode",
     .script = "fn main() {\n    println!(\"hi\");\n}\n",
     .main_rs = PRELUDE "\nfn main() {\n    println!(\"hi\");\n}\n",
     .mode = Program,
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "program_wins_over_statements_and_await",
     .script = TOKIO_HEADER "let x = 1;\nfn main() {}\nasync fn f() { g().await }",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "tokio = { version = \"1\", features = [\"full\"] }",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE "\n\n\n\n\nlet x = 1;\nfn main() {}\nasync fn f() { g().await }\n",
     .mode = Program,
     .line_count = 7},
    {.name = "items_only_give_an_empty_main",
     .script = "use std::fmt;\nstruct A;\nfn helper() {}\n",
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\nuse std::fmt;\nstruct A;\nfn helper() {}\n",
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "use_statement_function",
     .script = "use std::collections::HashMap;\nlet m: HashMap<i32, i32> = HashMap::new();\nfn f() {}",
     .main_rs = PRELUDE "\nuse std::collections::HashMap; " OPEN
                        "\nlet m: HashMap<i32, i32> = HashMap::new();" INLINE_CLOSE "\nfn f() {}\n",
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "function_statement_use",
     .script = "fn helper() -> i32 { 2 }\nlet y = helper();\nuse std::fmt;",
     .main_rs = PRELUDE "\nfn helper() -> i32 { 2 } " OPEN "\nlet y = helper();" INLINE_CLOSE "\nuse std::fmt;\n",
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "statement_item_statement_all_inside_main",
     .script = "let a = 1;\nfn f() -> i32 { 3 }\nlet b = a + f();",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1;\nfn f() -> i32 { 3 }\nlet b = a + f();" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "item_and_first_statement_on_line_one",
     .script = "fn f() -> i32 { 1 } let a = f();\nlet b = a;",
     .main_rs = PRELUDE " " OPEN "\nfn f() -> i32 { 1 } let a = f();\nlet b = a;" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "opening_goes_before_a_line_comment",
     .script = "use std::fmt::Write; // for write!\nlet mut s = String::new();\nwrite!(s, \"x\").unwrap();",
     .main_rs = PRELUDE "\nuse std::fmt::Write;  " OPEN
                        "// for write!\nlet mut s = String::new();\nwrite!(s, \"x\").unwrap();" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "line_end_inside_block_comment",
     .script = "use std::fmt; /* note\nend */ let a = 1;",
     .main_rs = PRELUDE " " OPEN "\nuse std::fmt; /* note\nend */ let a = 1;" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "line_end_inside_string_literal",
     .script = "const S: &str = \"a\nb\"; let n = S.len();",
     .main_rs = PRELUDE " " OPEN "\nconst S: &str = \"a\nb\"; let n = S.len();" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "line_end_inside_the_item_before",
     .script = "fn f() -> i32 {\n    1\n} let a = f();",
     .main_rs = PRELUDE " " OPEN "\nfn f() -> i32 {\n    1\n} let a = f();" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "crlf_opening_before_the_carriage_return",
     .script = "use std::fmt;\r\nlet a = 1;\r\n",
     .main_rs = PRELUDE "\nuse std::fmt; " OPEN "\r\nlet a = 1;\r\n" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "inner_attribute_is_no_shebang",
     .script = "#![allow(unused)]\nlet a = 1;",
     .main_rs = "#![allow(unused)] " PRELUDE " " OPEN "\n\nlet a = 1;" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},

    // --- modes
    {.name = "await_without_tokio_is_statements",
     .script = "async fn f() -> i32 { 1 }\nlet x = f().await;",
     .main_rs = PRELUDE "\nasync fn f() -> i32 { 1 } " OPEN "\nlet x = f().await;" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::ErrorAt,
     .error_line = 2},
    {.name = "await_with_tokio_is_async",
     .script = TOKIO_HEADER "async fn f() -> i32 { 1 }\nlet x = f().await;\nassert_eq!(x, 1);",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "tokio = { version = \"1\", features = [\"full\"] }",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs =
         PRELUDE "\n\n\n\n\nasync fn f() -> i32 { 1 } " AOPEN "\nlet x = f().await;\nassert_eq!(x, 1);" APPENDED_CLOSE,
     .mode = Async,
     .line_count = 7,
     .build = Build::Compiles},
    {.name = "await_in_a_closure_counts",
     .script = TOKIO_HEADER "let v = 2;\nlet c = || async { inner().await };\nasync fn inner() {}",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "tokio = { version = \"1\", features = [\"full\"] }",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " AOPEN "\n\n\n\n\nlet v = 2;\nlet c = || async { inner().await };" INLINE_CLOSE
                        "\nasync fn inner() {}\n",
     .mode = Async,
     .line_count = 7,
     .build = Build::Compiles},
    {.name = "await_in_a_nested_function_counts",
     .script = "//! ```cargo\n//! [dependencies.tokio]\n//! version = \"1\"\n//! ```\n"
               "mod m { pub async fn a() {} pub async fn b() { a().await } }\nlet _ = m::b();",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "tokio = { version = \"1\" }",
     .main_rs = PRELUDE "\n\n\n\n\nmod m { pub async fn a() {} pub async fn b() { a().await } } " AOPEN
                        "\nlet _ = m::b();" APPENDED_CLOSE,
     .mode = Async,
     .line_count = 6,
     .build = Build::Compiles},

    // --- headers
    {.name = "shebang_and_five_doc_lines",
     .script = "#!/usr/bin/env zephrin\n//! Prints a number.\n//! ```cargo\n//! [dependencies]\n"
               "//! itoa = \"1\"\n//! ```\nlet x = 1;",
     .header_lines = {1, 2, 3, 4, 5, 6},
     .dependencies = "itoa = \"1\"",
     .dependency_lines = std::pair{4u, 5u},
     .main_rs = PRELUDE " " OPEN "\n\n\n\n\n\n\nlet x = 1;" APPENDED_CLOSE,
     .line_count = 7,
     .build = Build::Compiles},
    {.name = "five_header_lines_keep_their_place",
     .script = "//! ```cargo\n//! [dependencies]\n//! serde = \"1\"\n//! anyhow = \"1\"\n//! ```\nlet n = 5;",
     .header_lines = {1, 2, 3, 4, 5},
     .dependencies = "anyhow = \"1\"\nserde = \"1\"",
     .dependency_lines = std::pair{2u, 4u},
     .main_rs = PRELUDE " " OPEN "\n\n\n\n\n\nlet n = 5;" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::Compiles},
    {.name = "crlf_header_keeps_carriage_returns",
     .script = "//! ```cargo\r\n//! [dependencies]\r\n//! x = \"1\"\r\n//! ```\r\nlet a = 1;\r\n",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "x = \"1\"",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " OPEN "\n\r\n\r\n\r\n\r\nlet a = 1;\r\n" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::Compiles},
    {.name = "bare_shebang",
     .script = "#!\n//! doc\nlet a = 1;",
     .header_lines = {1, 2},
     .main_rs = PRELUDE " " OPEN "\n\n\nlet a = 1;" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "blank_line_ends_the_header",
     .script = "//! doc\n\n// ```cargo\nlet a = 1;",
     .header_lines = {1},
     .main_rs = PRELUDE " " OPEN "\n\n\n// ```cargo\nlet a = 1;" APPENDED_CLOSE,
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "white_space_line_ends_the_header",
     .script = "//! a\n \t\n//! ```cargo\n//! [dependencies]\n//! x = \"1\"\n//! ```",
     .header_lines = {1},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n \t\n//! ```cargo\n//! [dependencies]\n//! x = \"1\"\n//! ```\n",
     .line_count = 6},
    {.name = "plain_comment_ends_the_header",
     .script = "//! a\n// plain\n//! b\n",
     .header_lines = {1},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n// plain\n//! b\n",
     .line_count = 4},
    {.name = "indented_doc_lines",
     .script = "   //! ```cargo\n\t//! [dependencies]\n  //! a = \"1\"\n//! ```\nlet z = 1;",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "a = \"1\"",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " OPEN "\n\n\n\n\nlet z = 1;" APPENDED_CLOSE,
     .line_count = 5,
     .build = Build::Compiles},
    {.name = "no_space_after_the_marker",
     .script = "//!```cargo\n//![dependencies]\n//!b=\"2\"\n//!```",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "b = \"2\"",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n",
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "one_space_after_the_marker_is_dropped",
     .script = "//! ```cargo\n//! [dependencies]\n//! e = \"\"\"\n//!  1\"\"\"\n//! f = \"\"\"\n//!2\"\"\"\n//! ```",
     .header_lines = {1, 2, 3, 4, 5, 6, 7},
     .dependencies = "e = \" 1\"\nf = \"2\"",
     .dependency_lines = std::pair{2u, 6u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "long_fences_and_a_second_block",
     .script = "//! ``` cargo\n//! [dependencies]\n//! a = \"1\"\n//! ```\n//! ````cargo\n//! b = \"2\"\n//! ````",
     .header_lines = {1, 2, 3, 4, 5, 6, 7},
     .dependencies = "a = \"1\"\nb = \"2\"",
     .dependency_lines = std::pair{2u, 6u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "fence_in_another_case_is_documentation",
     .script = "//! ```Cargo\n//! [dependencies]\n//! a = \"1\"\n//! ```\nlet q = 1;",
     .header_lines = {1, 2, 3, 4},
     .main_rs = PRELUDE " " OPEN "\n\n\n\n\nlet q = 1;" APPENDED_CLOSE,
     .line_count = 5,
     .build = Build::Compiles},
    {.name = "fence_of_another_word_is_documentation",
     .script = "//! ```rust\n//! let x = 1;\n//! ```\n",
     .header_lines = {1, 2, 3},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n",
     .line_count = 4},
    {.name = "any_fence_closes_a_block",
     .script = "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! ```cargo\n//! b = \"2\"\n//! ```\n",
     .header_lines = {1, 2, 3, 4, 5, 6},
     .dependencies = "a = \"1\"",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "section_header_with_a_comment_is_not_recognised",
     .script = "//! ```cargo\n//! [dependencies] # crates\n//! a = \"1\"\n//! ```\n",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "a = \"1\"",
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n",
     .line_count = 5},
    {.name = "dotted_sub_table_ends_the_section",
     .script = "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! [dependencies.b]\n//! version = \"2\"\n//! ```\n",
     .header_lines = {1, 2, 3, 4, 5, 6},
     .dependencies = "a = \"1\"\nb = { version = \"2\" }",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "blank_and_comment_lines_extend_the_section",
     .script = "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//!\n//! # end\n//! ```\n",
     .header_lines = {1, 2, 3, 4, 5, 6},
     .dependencies = "a = \"1\"",
     .dependency_lines = std::pair{2u, 5u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "other_tables_are_dropped",
     .script = "//! ```cargo\n//! [package]\n//! edition = \"2021\"\n//! [dependencies]\n//! a = \"1\"\n//! ```\n",
     .header_lines = {1, 2, 3, 4, 5, 6},
     .dependencies = "a = \"1\"",
     .dependency_lines = std::pair{4u, 5u},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n\n\n\n",
     .line_count = 7},
    {.name = "dependencies_of_another_type_give_none",
     .script = "//! ```cargo\n//! dependencies = \"x\"\n//! ```\n",
     .header_lines = {1, 2, 3},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n",
     .line_count = 4},
    {.name = "white_space_block_gives_none",
     .script = "//! ```cargo\n//!   \n//! ```\n",
     .header_lines = {1, 2, 3},
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n\n\n\n",
     .line_count = 4},

    // --- module declarations
    {.name = "module_file_beside_the_script",
     .script = "mod m;\nlet v = m::f();\nassert_eq!(v, 1);",
     .main_rs = PRELUDE "\n#[path = \"{dir}/m.rs\"] mod m; " OPEN "\nlet v = m::f();\nassert_eq!(v, 1);" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() -> i32 { 1 }\n"}}},
    {.name = "module_folder_with_mod_rs",
     .script = "mod m;\nlet v = m::f();\nassert_eq!(v, 2);",
     .main_rs =
         PRELUDE "\n#[path = \"{dir}/m/mod.rs\"] mod m; " OPEN "\nlet v = m::f();\nassert_eq!(v, 2);" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m/mod.rs", "pub fn f() -> i32 { 2 }\n"}}},
    {.name = "module_file_first_when_both_exist",
     .script = "mod m;\nassert_eq!(m::f(), 1);",
     .main_rs = PRELUDE "\n#[path = \"{dir}/m.rs\"] mod m; " OPEN "\nassert_eq!(m::f(), 1);" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() -> i32 { 1 }\n"}, {"m/mod.rs", "pub fn f() -> i32 { 2 }\n"}}},
    {.name = "missing_module_names_the_file",
     .script = "mod m;\nlet v = 1;",
     .main_rs = PRELUDE "\n#[path = \"{dir}/m.rs\"] mod m; " OPEN "\nlet v = 1;" APPENDED_CLOSE,
     .line_count = 2,
     .with_folder = true},
    {.name = "module_with_body_gets_no_attribute",
     .script = "mod m { pub fn f() {} }\nm::f();",
     .main_rs = PRELUDE "\nmod m { pub fn f() {} } " OPEN "\nm::f();" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() {}\n"}}},
    {.name = "module_between_statements_stays_inside_main",
     .script = "let a = 1;\nmod m;\nlet b = 2;",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1;\nmod m;\nlet b = 2;" APPENDED_CLOSE,
     .line_count = 3,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() {}\n"}}},
    {.name = "module_after_the_statements",
     .script = "let a = 1;\nmod m;",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1;" INLINE_CLOSE "\n#[path = \"{dir}/m.rs\"] mod m;\n",
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() {}\n"}}},
    {.name = "closing_and_module_at_one_offset",
     .script = "let a = 1;mod m;",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1; ;Ok(()) }#[path = \"{dir}/m.rs\"] mod m;\n",
     .line_count = 1,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() {}\n"}}},
    {.name = "module_in_a_program",
     .script = "mod m;\nfn main() { assert_eq!(m::f(), 3); }\n",
     .main_rs = PRELUDE "\n#[path = \"{dir}/m.rs\"] mod m;\nfn main() { assert_eq!(m::f(), 3); }\n",
     .mode = Program,
     .line_count = 3,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() -> i32 { 3 }\n"}}},
    {.name = "module_among_items_only",
     .script = "mod m;\nfn helper() {}",
     .main_rs = PRELUDE " " OPEN EMPTY_MAIN "\n#[path = \"{dir}/m.rs\"] mod m;\nfn helper() {}\n",
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() {}\n"}}},
    {.name = "module_without_a_folder",
     .script = "mod m;\nlet x = 1;",
     .main_rs = PRELUDE "\nmod m; " OPEN "\nlet x = 1;" APPENDED_CLOSE,
     .line_count = 2},

// --- module layouts as rustc finds them beside a crate root: a file `m.rs` with its folder `m/`
// for its submodules sits in an inline module whose path is the script's folder
#define FOLDER_MODULE(name) \
  "#[path = \"{dir}\"] #[macro_use] mod __zephrin_" name " { #[allow(unused_imports)] use super::*; "
#define FOLDER_MODULE_END(name) " } #[allow(unused_imports)] use __zephrin_" name "::*;"
    {.name = "module_file_with_a_folder_of_submodules",
     .script = "mod sub;\nassert_eq!(sub::f(), 3);",
     .main_rs = PRELUDE "\n" FOLDER_MODULE("sub") "pub(super) mod sub;" FOLDER_MODULE_END(
         "sub") " " OPEN "\nassert_eq!(sub::f(), 3);" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"sub.rs", "pub mod inner;\nmod a { pub mod b; }\npub fn f() -> i32 { inner::g() + a::b::h() }\n"},
               {"sub/inner.rs", "pub fn g() -> i32 { 1 }\n"},
               {"sub/a/b.rs", "pub fn h() -> i32 { 2 }\n"}}},
    {.name = "module_file_with_a_folder_in_a_program",
     .script = "#[macro_use]\nmod sub;\nfn base() -> i32 { 10 }\nfn main() { assert_eq!(sub::f(), twice!(10) + 1); }\n",
     .main_rs = PRELUDE "\n" FOLDER_MODULE("sub") "#[macro_use]\npub(super) mod sub;" FOLDER_MODULE_END(
         "sub") "\nfn base() -> i32 { 10 }\nfn main() { assert_eq!(sub::f(), twice!(10) + 1); }\n",
     .mode = Program,
     .line_count = 5,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"sub.rs",
                "macro_rules! twice { ($x:expr) => { $x * 2 } }\npub mod inner;\n"
                "pub fn f() -> i32 { inner::g() + super::base() }\n"},
               {"sub/inner.rs", "pub fn g() -> i32 { super::super::base() + crate::base() - 9 }\n"}}},
    {.name = "public_module_file_with_a_folder_among_modules",
     .script = "pub mod sub; mod other;\nassert_eq!(sub::inner::G + other::o(), 3);",
     .main_rs = PRELUDE "\n" FOLDER_MODULE("sub") "pub mod sub;" FOLDER_MODULE_END(
         "sub") " #[path = \"{dir}/other.rs\"] mod other; " OPEN
                "\nassert_eq!(sub::inner::G + other::o(), 3);" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"sub.rs", "pub mod inner;\n"},
               {"sub/inner.rs", "pub const G: i32 = 1;\n"},
               {"other.rs", "pub fn o() -> i32 { crate::sub::inner::G + 1 }\n"}}},
    {.name = "error_after_a_module_file_with_a_folder",
     .script = "mod sub;\nlet v: () = sub::f();",
     .main_rs = PRELUDE "\n" FOLDER_MODULE("sub") "pub(super) mod sub;" FOLDER_MODULE_END(
         "sub") " " OPEN "\nlet v: () = sub::f();" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::ErrorAt,
     .error_line = 2,
     .with_folder = true,
     .files = {{"sub.rs", "pub mod inner;\npub fn f() -> i32 { inner::G }\n"},
               {"sub/inner.rs", "pub const G: i32 = 1;\n"}}},
#undef FOLDER_MODULE
#undef FOLDER_MODULE_END
    {.name = "module_folder_whose_files_have_submodules",
     .script = "mod tools;\nassert_eq!(tools::t(), 4);",
     .main_rs =
         PRELUDE "\n#[path = \"{dir}/tools/mod.rs\"] mod tools; " OPEN "\nassert_eq!(tools::t(), 4);" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"tools/mod.rs", "pub mod x;\npub fn t() -> i32 { x::v() }\n"},
               {"tools/x.rs", "pub mod deep;\npub fn v() -> i32 { deep::w() }\n"},
               {"tools/x/deep.rs", "pub fn w() -> i32 { 4 }\n"}}},
    {.name = "inline_module_declaring_files_gets_its_folder",
     .script =
         "mod a {\n    pub mod b;\n    #[path = \"c_file.rs\"] pub mod c;\n}\nmod plain { pub fn p() -> i32 { 0 } }\n"
         "assert_eq!(a::b::f() + a::c::g() + plain::p(), 3);",
     .main_rs = PRELUDE "\n#[path = \"{dir}/a\"] mod a {\n    pub mod b;\n    #[path = \"c_file.rs\"] pub mod c;\n}\n"
                        "mod plain { pub fn p() -> i32 { 0 } } " OPEN
                        "\nassert_eq!(a::b::f() + a::c::g() + plain::p(), 3);" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"a/b.rs", "pub fn f() -> i32 { 1 }\n"}, {"a/c_file.rs", "pub fn g() -> i32 { 2 }\n"}}},

    // --- the script's own path attributes go from the script's folder
    {.name = "own_paths_start_at_the_script_folder",
     .script = "#[path = \"other.rs\"] mod my;\n#[path = r\"lib/shared.rs\"]\n// why\nmod shared;\n"
               "#[path = \"lib\"] mod lib_dir { pub mod helper; }\nassert_eq!(my::o() + shared::s() + "
               "lib_dir::helper::h(), 5);",
     .main_rs =
         PRELUDE "\n#[path = \"{dir}/other.rs\"] mod my;\n#[path = r\"{dir}/lib/shared.rs\"]\n// why\nmod shared;\n"
                 "#[path = \"{dir}/lib\"] mod lib_dir { pub mod helper; } " OPEN
                 "\nassert_eq!(my::o() + shared::s() + lib_dir::helper::h(), 5);" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::Compiles,
     .with_folder = true,
     // A file named by a path attribute holds its submodules beside it, as rustc has it.
     .files = {{"other.rs", "pub fn o() -> i32 { 1 }\n"},
               {"lib/shared.rs", "pub mod helper;\npub fn s() -> i32 { helper::h() }\n"},
               {"lib/helper.rs", "pub fn h() -> i32 { 2 }\n"}}},
    {.name = "own_path_among_statements_and_in_a_function",
     .script = "let a = 1;\n#[path = \"m.rs\"] mod m;\nassert_eq!(m::f() + g(), a + 1);\n"
               "fn g() -> i32 { #[path = \"m.rs\"] mod n; n::f() }",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1;\n#[path = \"{dir}/m.rs\"] mod m;\nassert_eq!(m::f() + g(), a + 1);"
                        "\nfn g() -> i32 { #[path = \"{dir}/m.rs\"] mod n; n::f() }" APPENDED_CLOSE,
     .line_count = 4,
     .build = Build::Compiles,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() -> i32 { 1 }\n"}}},
    {.name = "own_absolute_path_stays",
     .script = "#[path = \"/nowhere/m.rs\"] mod m;\n#[path = \"a\\\\b.rs\"] mod n;\nfn main() {}\n",
     .main_rs = PRELUDE "\n#[path = \"/nowhere/m.rs\"] mod m;\n#[path = \"{dir}/a\\\\b.rs\"] mod n;\nfn main() {}\n",
     .mode = Program,
     .line_count = 4,
     .with_folder = true},

    // --- deliberate errors: the line map seen through rustc
    {.name = "error_in_the_first_line",
     .script = "let a: () = 1;",
     .main_rs = PRELUDE " " OPEN "\nlet a: () = 1;" APPENDED_CLOSE,
     .line_count = 1,
     .build = Build::ErrorAt,
     .error_line = 1},
    {.name = "error_among_statements",
     .script = "let a = 1;\nlet b: () = a;\nlet c = 2;",
     .main_rs = PRELUDE " " OPEN "\nlet a = 1;\nlet b: () = a;\nlet c = 2;" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::ErrorAt,
     .error_line = 2},
    {.name = "error_after_a_five_line_header",
     .script = "//! ```cargo\n//! [dependencies]\n//! serde = \"1\"\n//! anyhow = \"1\"\n//! ```\nlet n: () = 5;",
     .header_lines = {1, 2, 3, 4, 5},
     .dependencies = "anyhow = \"1\"\nserde = \"1\"",
     .dependency_lines = std::pair{2u, 4u},
     .main_rs = PRELUDE " " OPEN "\n\n\n\n\n\nlet n: () = 5;" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::ErrorAt,
     .error_line = 6},
    {.name = "error_in_a_crlf_script",
     .script = "use std::fmt;\r\nlet a = 1;\r\nlet b: () = a;\r\n",
     .main_rs = PRELUDE "\nuse std::fmt; " OPEN "\r\nlet a = 1;\r\nlet b: () = a;\r\n" APPENDED_CLOSE,
     .line_count = 4,
     .build = Build::ErrorAt,
     .error_line = 3},
    {.name = "error_before_an_inline_closing",
     .script = "fn f() -> i32 { 1 }\nlet x: () = f();\nfn g() {}",
     .main_rs = PRELUDE "\nfn f() -> i32 { 1 } " OPEN "\nlet x: () = f();" INLINE_CLOSE "\nfn g() {}\n",
     .line_count = 3,
     .build = Build::ErrorAt,
     .error_line = 2},
    {.name = "error_in_an_item_after_the_statements",
     .script = "let x = 1;\nfn g() -> i32 {\n    \"no\"\n}",
     .main_rs = PRELUDE " " OPEN "\nlet x = 1;" INLINE_CLOSE "\nfn g() -> i32 {\n    \"no\"\n}\n",
     .line_count = 4,
     .build = Build::ErrorAt,
     .error_line = 3},
    {.name = "error_in_a_program",
     .script = "fn main() {\n    let a: () = 1;\n}",
     .main_rs = PRELUDE "\nfn main() {\n    let a: () = 1;\n}\n",
     .mode = Program,
     .line_count = 3,
     .build = Build::ErrorAt,
     .error_line = 2},
    {.name = "error_in_async_mode",
     .script = TOKIO_HEADER "async fn f() -> i32 { 1 }\nlet x: () = f().await;",
     .header_lines = {1, 2, 3, 4},
     .dependencies = "tokio = { version = \"1\", features = [\"full\"] }",
     .dependency_lines = std::pair{2u, 3u},
     .main_rs = PRELUDE "\n\n\n\n\nasync fn f() -> i32 { 1 } " AOPEN "\nlet x: () = f().await;" APPENDED_CLOSE,
     .mode = Async,
     .line_count = 6,
     .build = Build::ErrorAt,
     .error_line = 6},
    {.name = "error_after_the_opening_before_a_comment",
     .script = "use std::fmt::Write; // c\nlet s: () = String::new();",
     .main_rs = PRELUDE "\nuse std::fmt::Write;  " OPEN "// c\nlet s: () = String::new();" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::ErrorAt,
     .error_line = 2},
    {.name = "error_after_a_module_attribute",
     .script = "mod m;\nlet v: () = m::f();",
     .main_rs = PRELUDE "\n#[path = \"{dir}/m.rs\"] mod m; " OPEN "\nlet v: () = m::f();" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::ErrorAt,
     .error_line = 2,
     .with_folder = true,
     .files = {{"m.rs", "pub fn f() -> i32 { 1 }\n"}}},

    // --- crate-level inner attributes go first, whatever the script's shape
    {.name = "inner_attribute_before_a_program",
     .script = "#![allow(dead_code)]\nfn unused() {}\nfn main() {\n    println!(\"hi\");\n}\n",
     .main_rs = "#![allow(dead_code)] " PRELUDE "\n\nfn unused() {}\nfn main() {\n    println!(\"hi\");\n}\n",
     .mode = Program,
     .line_count = 6,
     .build = Build::Compiles},
    {.name = "inner_attributes_before_items_only",
     .script = "// why\n  #![allow(dead_code)]\n#![allow(unused_imports)]\nuse std::fmt;\nfn helper() {}\n",
     .main_rs = "#![allow(dead_code)] #![allow(unused_imports)] " PRELUDE " " OPEN EMPTY_MAIN
                "\n// why\n\n\nuse std::fmt;\nfn helper() {}\n",
     .line_count = 6,
     .build = Build::Compiles},
    {.name = "inner_attribute_before_items_and_statements",
     .script = "#![allow(dead_code)]\nfn one() -> i32 { 1 }\nlet x = one();\nassert_eq!(x, 1);",
     .main_rs = "#![allow(dead_code)] " PRELUDE "\n\nfn one() -> i32 { 1 } " OPEN
                "\nlet x = one();\nassert_eq!(x, 1);" APPENDED_CLOSE,
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "inner_attribute_of_a_crlf_program",
     .script = "#![allow(dead_code)]\r\nfn main() {}\r\n",
     .main_rs = "#![allow(dead_code)] " PRELUDE "\n\r\nfn main() {}\r\n",
     .mode = Program,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "inner_attribute_of_statements_goes_first",
     .script = "#![allow(unused)]\nlet x = 1;",
     .main_rs = "#![allow(unused)] " PRELUDE " " OPEN "\n\nlet x = 1;" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "inner_attributes_of_statements_over_several_lines",
     .script = "#![allow(unused_variables)]\n// why\n  #![allow(dead_code)]\n\n#![deny(unused_mut)]\nlet x = 1;",
     .main_rs = "#![allow(unused_variables)] #![allow(dead_code)] #![deny(unused_mut)] " PRELUDE " " OPEN
                "\n\n// why\n\n\n\nlet x = 1;" APPENDED_CLOSE,
     .line_count = 6,
     .build = Build::Compiles},
    {.name = "inner_attribute_over_lines_stays",
     .script = "#![allow(\n    dead_code\n)]\nfn main() {}\n",
     .main_rs = PRELUDE "\n#![allow(\n    dead_code\n)]\nfn main() {}\n",
     .mode = Program,
     .line_count = 5,
     .build = Build::ErrorAt,
     .error_line = 1},
    {.name = "inner_attribute_sharing_its_line_stays",
     .script = "#![allow(dead_code)] fn main() {}\n",
     .main_rs = PRELUDE "\n#![allow(dead_code)] fn main() {}\n",
     .mode = Program,
     .line_count = 2,
     .build = Build::ErrorAt,
     .error_line = 1},

    // --- the opening never splits an item, whichever item the line before the first statement ends in
    {.name = "opening_never_splits_an_earlier_function",
     .script = "fn a() {\n} fn b() {} let x = 1;\nprintln!(\"{x}\");",
     .main_rs = PRELUDE " " OPEN "\nfn a() {\n} fn b() {} let x = 1;\nprintln!(\"{x}\");" APPENDED_CLOSE,
     .line_count = 3,
     .build = Build::Compiles},
    {.name = "opening_never_splits_an_earlier_struct",
     .script = "struct S {\n    a: i32,\n} const C: i32 = 2; let s = S { a: C };\nassert_eq!(s.a, 2);",
     .main_rs = PRELUDE
     " " OPEN "\nstruct S {\n    a: i32,\n} const C: i32 = 2; let s = S { a: C };\nassert_eq!(s.a, 2);" APPENDED_CLOSE,
     .line_count = 4,
     .build = Build::Compiles},

    // --- a byte-order mark stays out of the bin source, where only the file's first bytes may hold one
    {.name = "byte_order_mark_before_statements",
     .script = "\xEF\xBB\xBFlet x = 1;\nassert_eq!(x, 1);",
     .main_rs = PRELUDE " " OPEN "\nlet x = 1;\nassert_eq!(x, 1);" APPENDED_CLOSE,
     .line_count = 2,
     .build = Build::Compiles},
    {.name = "byte_order_mark_before_an_inner_attribute",
     .script = "\xEF\xBB\xBF#![allow(dead_code)]\nfn unused() {}\nfn main() {}\n",
     .main_rs = "#![allow(dead_code)] " PRELUDE "\n\nfn unused() {}\nfn main() {}\n",
     .mode = Program,
     .line_count = 4,
     .build = Build::Compiles},
    {.name = "byte_order_mark_hides_a_header",
     .script = "\xEF\xBB\xBF//! ```cargo\n//! [dependencies]\n//! ```\nlet x = 1;",
     .main_rs = PRELUDE " " OPEN "\n//! ```cargo\n//! [dependencies]\n//! ```\nlet x = 1;" APPENDED_CLOSE,
     .line_count = 4},
};

struct GoldenError {
  const char* name;
  std::string_view script;
  HeaderError error;
};

const std::vector<GoldenError> kGoldenErrors = {
    {"unclosed_block",
     "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\nlet x = 1;",
     {"the ```cargo block in the header is not closed", 1}},
    {"unclosed_block_at_the_end_of_the_text", "//! ```cargo", {"the ```cargo block in the header is not closed", 1}},
    {"unclosed_second_block",
     "//! ```cargo\n//! a = 1\n//! ```\n//! ```cargo\n//! b = 2\n",
     {"the ```cargo block in the header is not closed", 4}},
    {"toml_error_on_the_third_block_line",
     "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! b = = 2\n//! ```\n",
     {"cargo header: Error while parsing value: could not determine value type", 4}},
    {"toml_error_at_the_end_points_to_the_fence",
     "#!/bin/z\n//! ```cargo\n//! [dependencies]\n//! a = \"\"\"x\n//! ```\n",
     {"cargo header: Error while parsing string: encountered end-of-file", 2}},
    {"duplicate_key",
     "//! ```cargo\n//! [dependencies]\n//! a = \"1\"\n//! a = \"2\"\n//! ```\n",
     {"cargo header: Error while parsing key-value pair: cannot redefine existing string 'a'", 4}},
    {"lone_bracket_line",
     "//! ```cargo\n//! [\n//! ```\n",
     {"cargo header: Error while parsing key: expected bare key starting character or string delimiter, saw '\\n'", 2}},
    {"duplicate_section_in_a_second_block",
     "//! ```cargo\n//! [dependencies]\n//! ```\n//! doc\n//! ```cargo\n//! [dependencies]\n//! ```\n",
     {"cargo header: Error while parsing table header: cannot redefine existing table 'dependencies'", 6}},
};

// Creates the script folder of a case under `root` and returns it.
fs::path make_script_folder(const fs::path& root, const Golden& c) {
  const fs::path folder = root / c.name;
  fs::create_directories(folder);
  for (const File& f : c.files) {
    fs::create_directories((folder / f.name).parent_path());
    test::write_file(folder / f.name, f.text);
  }
  return folder;
}

std::string replace_all(std::string text, std::string_view what, std::string_view with) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

toml::table parse_table(std::string_view toml_text) {
  auto parsed = toml::parse(toml_text);
  EXPECT_TRUE(parsed) << toml_text;
  return parsed ? std::move(parsed.table()) : toml::table{};
}

struct WrappedCase {
  std::optional<fs::path> folder;
  std::expected<WrappedScript, HeaderError> wrapped;
};

WrappedCase wrap_case(const fs::path& root, const Golden& c) {
  std::optional<fs::path> folder;
  if (c.with_folder) folder = make_script_folder(root, c);
  return WrappedCase{folder, wrap_script(c.script, folder)};
}

TEST(ScriptGolden, HeaderMainRsModeAndLineCount) {
  test::TempDir root;
  std::set<std::string_view> names;
  for (const Golden& c : kGolden) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(names.insert(c.name).second) << "duplicate case name";
    auto [folder, wrapped] = wrap_case(root.path(), c);
    ASSERT_TRUE(wrapped.has_value()) << wrapped.error().text();
    EXPECT_EQ(wrapped->header.header_lines, c.header_lines);
    EXPECT_EQ(wrapped->header.dependencies, parse_table(c.dependencies)) << wrapped->header.dependencies;
    EXPECT_EQ(wrapped->header.dependency_lines, c.dependency_lines);
    const std::string expected = replace_all(std::string(c.main_rs), "{dir}", folder ? folder->string() : "");
    EXPECT_EQ(wrapped->main_rs, expected);
    EXPECT_EQ(wrapped->mode, c.mode);
    EXPECT_EQ(wrapped->line_count, c.line_count);

    // The header alone reads the same.
    auto header = parse_script_header(c.script);
    ASSERT_TRUE(header.has_value());
    EXPECT_EQ(*header, wrapped->header);
  }
}

// Every moved attribute is recorded where it stood and where it stands now, its own line blank.
TEST(ScriptGolden, LeadingAttributesRecordBothPlaces) {
  test::TempDir root;
  std::size_t moved = 0;
  for (const Golden& c : kGolden) {
    SCOPED_TRACE(c.name);
    auto [folder, wrapped] = wrap_case(root.path(), c);
    ASSERT_TRUE(wrapped.has_value());
    const std::string_view main_rs = wrapped->main_rs;
    const std::string_view line1 = main_rs.substr(0, main_rs.find('\n'));
    const std::string_view script =
        std::string_view(c.script).starts_with("\xEF\xBB\xBF") ? c.script.substr(3) : c.script;
    for (const LeadingAttribute& a : wrapped->leading_attributes) {
      ++moved;
      std::string_view script_line = script;
      for (std::uint32_t line = 1; line < a.line; ++line) script_line.remove_prefix(script_line.find('\n') + 1);
      script_line = script_line.substr(0, script_line.find('\n'));
      ASSERT_LE(a.column + a.bytes, script_line.size());
      const std::string_view text = script_line.substr(a.column, a.bytes);
      EXPECT_TRUE(text.starts_with("#![") && text.ends_with("]")) << text;
      EXPECT_EQ(line1.substr(a.bin_column, a.bytes), text);
      EXPECT_EQ(a.chars, utf8_char_count(text));
      EXPECT_EQ(a.bin_char_column, utf8_char_count(line1.substr(0, a.bin_column)));
      // The attribute's own line (line + 1 of the bin source) holds nothing but a carriage return.
      std::string_view bin_line = main_rs;
      for (std::uint32_t line = 0; line < a.line; ++line) bin_line.remove_prefix(bin_line.find('\n') + 1);
      bin_line = bin_line.substr(0, bin_line.find('\n'));
      EXPECT_TRUE(bin_line.empty() || bin_line == "\r") << bin_line;
    }
  }
  EXPECT_EQ(moved, 11u);

  // Non-ASCII text in an attribute counts its characters apart from its bytes.
  auto wrapped = wrap_script("#![deny(unused)]\n#![doc = \"\xC3\xA9\"]\nfn main() {}\n", std::nullopt);
  ASSERT_TRUE(wrapped.has_value());
  EXPECT_EQ(wrapped->leading_attributes, (std::vector<LeadingAttribute>{{.line = 1,
                                                                         .column = 0,
                                                                         .bin_column = 0,
                                                                         .bin_char_column = 0,
                                                                         .bytes = 16,
                                                                         .chars = 16,
                                                                         .text = "#![deny(unused)]"},
                                                                        {.line = 2,
                                                                         .column = 0,
                                                                         .bin_column = 17,
                                                                         .bin_char_column = 17,
                                                                         .bytes = 14,
                                                                         .chars = 13,
                                                                         .text = "#![doc = \"\xC3\xA9\"]"}}));
}

// The n-th line (from 1) of `text`, without its line feed.
std::string_view nth_line(std::string_view text, std::uint32_t n) {
  for (std::uint32_t line = 1; line < n; ++line) text.remove_prefix(text.find('\n') + 1);
  return text.substr(0, text.find('\n'));
}

// Every text inserted inside a script line stands where its record says: taking them off the bin
// source's line gives the script's line back. A module's path attribute covers its `mod` item and
// names the file its record names.
TEST(ScriptGolden, InsertedTextsRecordWhereTheyStand) {
  test::TempDir root;
  std::size_t recorded = 0;
  std::size_t modules = 0;
  for (const Golden& c : kGolden) {
    SCOPED_TRACE(c.name);
    auto [folder, wrapped] = wrap_case(root.path(), c);
    ASSERT_TRUE(wrapped.has_value());
    std::map<std::uint32_t, std::string> bin_lines;  // script line: its bin line, the texts so far taken off
    for (const InsertedText& t : wrapped->inserted_texts) {
      ++recorded;
      const std::string_view script_line = nth_line(c.script, t.line);
      ASSERT_LE(t.column, script_line.size());
      EXPECT_EQ(t.char_column, utf8_char_count(script_line.substr(0, t.column)));
      if (!bin_lines.contains(t.line)) bin_lines[t.line] = std::string(nth_line(wrapped->main_rs, t.line + 1));
      std::string& bin_line = bin_lines[t.line];
      const std::size_t at = t.column;  // the texts before it on the line are gone already
      ASSERT_EQ(bin_line.substr(at, t.text.size()), t.text) << bin_line;
      bin_line.erase(at, t.text.size());
      if (t.text.starts_with("#[path") || t.text == "pub(super) ") {
        // It covers the module item (with its attributes) as far as it goes on this line.
        const std::string_view rest = script_line.substr(t.column);
        EXPECT_TRUE(rest.starts_with("mod ") || rest.starts_with("pub") || rest.starts_with("#[")) << script_line;
        EXPECT_EQ(t.covered_chars, utf8_char_count(rest.substr(0, std::min(rest.find(';'), rest.size() - 1) + 1)));
      } else {
        EXPECT_EQ(t.covered_chars, 0u);
      }
    }
    for (const auto& [line, bin_line] : bin_lines) EXPECT_EQ(bin_line, nth_line(c.script, line)) << line;
    for (const ModuleFiles& m : wrapped->module_files) {
      ++modules;
      ASSERT_TRUE(folder.has_value());
      EXPECT_EQ(m.module_file, (*folder / (m.module + ".rs")).string());
      EXPECT_EQ(m.folder_module_file, (*folder / m.module / "mod.rs").string());
      EXPECT_TRUE(m.named_file == m.module_file || m.named_file == m.folder_module_file);
      EXPECT_NE(std::string_view(nth_line(wrapped->main_rs, m.line + 1))
                    .find("#[path = \"" + m.named_file + "\"] mod " + m.module),
                std::string_view::npos);
    }
  }
  EXPECT_GT(recorded, 20u);
  EXPECT_EQ(modules, 11u);
}

TEST(ScriptGolden, HeaderErrors) {
  for (const GoldenError& c : kGoldenErrors) {
    SCOPED_TRACE(c.name);
    auto header = parse_script_header(c.script);
    ASSERT_FALSE(header.has_value());
    EXPECT_EQ(header.error(), c.error);
    auto wrapped = wrap_script(c.script, std::nullopt);
    ASSERT_FALSE(wrapped.has_value());
    EXPECT_EQ(wrapped.error(), c.error);
  }
}

// ---- the real compiler

const fs::path kCargo = fs::path(std::getenv("HOME") ? std::getenv("HOME") : "") / ".cargo/bin/cargo";

std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Runs a shell command and returns its exit status and output (both streams).
std::pair<int, std::string> run(const std::string& command) {
  std::string output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {-1, "popen failed"};
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  const int status = pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

void write_if_changed(const fs::path& path, std::string_view text) {
  std::error_code ec;
  if (fs::exists(path, ec) && test::read_file(path) == text) return;
  fs::create_directories(path.parent_path());
  test::write_file(path, text);
}

// A package in the build folder (so its compiled tokio survives between runs) with a stand-in for
// the dump helper crate: the wrapper only needs its `prelude` module to exist.
class GoldenPackage {
 public:
  GoldenPackage() : dir_(fs::path(ZEPHRIN_BINARY_DIR) / "tests" / "script-golden-package") {
    write_if_changed(dir_ / "Cargo.toml",
                     "[package]\nname = \"golden\"\nversion = \"0.0.0\"\nedition = \"2024\"\npublish = false\n\n"
                     "[workspace]\n\n[dependencies]\nzephrin-dump = { path = \"dump\" }\n"
                     "tokio = { version = \"1\", features = [\"macros\", \"rt-multi-thread\"] }\n");
    write_if_changed(dir_ / "dump" / "Cargo.toml",
                     "[package]\nname = \"zephrin-dump\"\nversion = \"0.0.0\"\nedition = \"2021\"\npublish = false\n");
    write_if_changed(dir_ / "dump" / "src" / "lib.rs", "pub mod prelude {}\n");
  }

  void set_bins(const std::map<std::string, std::string>& bins) {
    const fs::path bin_dir = dir_ / "src" / "bin";
    fs::create_directories(bin_dir);
    for (const auto& entry : fs::directory_iterator(bin_dir))
      if (!bins.contains(entry.path().stem().string())) fs::remove(entry.path());
    for (const auto& [name, text] : bins) write_if_changed(bin_dir / (name + ".rs"), text);
  }

  /// cargo's JSON messages, one per line, and the raw output for failure messages.
  std::pair<std::vector<nlohmann::json>, std::string> build() {
    const std::string command = "cd " + shell_quote(dir_.string()) +
                                " && CARGO_HOME=" + shell_quote(ZEPHRIN_TEST_CARGO_HOME) +
                                " CARGO_TARGET_DIR=" + shell_quote((dir_ / "target").string()) + " " +
                                shell_quote(kCargo.string()) + " build --bins --keep-going --message-format=json";
    auto [status, output] = run(command);
    std::vector<nlohmann::json> messages;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object()) messages.push_back(std::move(message));
    }
    return {std::move(messages), output};
  }

  fs::path program(const std::string& name) const { return dir_ / "target" / "debug" / name; }

 private:
  fs::path dir_;
};

struct BinCase {
  Build build;
  std::uint32_t error_line;
};

// The primary error lines rustc reports in each bin's own source.
std::map<std::string, std::vector<std::uint32_t>> error_lines(const std::vector<nlohmann::json>& messages) {
  std::map<std::string, std::vector<std::uint32_t>> lines;
  for (const auto& m : messages) {
    if (m.value("reason", "") != "compiler-message") continue;
    const std::string target = m["target"].value("name", "");
    const auto& message = m["message"];
    if (message.value("level", "") != "error") continue;
    auto& list = lines[target];
    for (const auto& span : message["spans"])
      if (span.value("is_primary", false) && span.value("file_name", "").ends_with("src/bin/" + target + ".rs"))
        list.push_back(span.value("line_start", 0u));
    if (message["spans"].empty()) list.push_back(0);  // an error without a place still counts
  }
  return lines;
}

TEST(ScriptGolden, RustcCompilesAndMapsLines) {
  ASSERT_TRUE(fs::exists(kCargo)) << kCargo;
  test::TempDir root;
  std::map<std::string, std::string> bins;
  std::map<std::string, BinCase> cases;
  for (const Golden& c : kGolden) {
    if (c.build == Build::Skip) continue;
    auto [folder, wrapped] = wrap_case(root.path(), c);
    ASSERT_TRUE(wrapped.has_value()) << c.name;
    bins[c.name] = wrapped->main_rs;
    cases[c.name] = BinCase{c.build, c.error_line};
  }

  // A folder whose name a string literal must escape: quote, backslash, line feed, tab and a
  // bidirectional control. The attribute must still name the file, and add no line.
  const fs::path odd = root / "we\"ird\\dir\nnext\tline\u202Eend";
  fs::create_directories(odd);
  test::write_file(odd / "m.rs", "pub fn seven() -> i32 { 7 }\n");
  for (const auto& [name, script, build, line] :
       {std::tuple{"odd_folder_module", "mod m;\nlet s = m::seven();\nassert_eq!(s, 7);", Build::Compiles, 0u},
        std::tuple{"odd_folder_error_line", "mod m;\n\nlet s: () = m::seven();", Build::ErrorAt, 3u}}) {
    auto wrapped = wrap_script(script, odd);
    ASSERT_TRUE(wrapped.has_value());
    EXPECT_EQ(std::count(wrapped->main_rs.begin(), wrapped->main_rs.end(), '\n'),
              std::count(std::string_view(script).begin(), std::string_view(script).end(), '\n') + 4);
    bins[name] = wrapped->main_rs;
    cases[name] = BinCase{build, line};
  }

  GoldenPackage package;
  package.set_bins(bins);
  auto [messages, output] = package.build();
  const auto errors = error_lines(messages);
  std::set<std::string> built;
  for (const auto& m : messages)
    if (m.value("reason", "") == "compiler-artifact" && m.contains("executable") && m["executable"].is_string())
      built.insert(m["target"].value("name", ""));

  for (const auto& [name, c] : cases) {
    SCOPED_TRACE(name);
    const auto it = errors.find(name);
    if (c.build == Build::Compiles) {
      EXPECT_TRUE(it == errors.end() || it->second.empty()) << bins[name] << "\n" << output;
      ASSERT_TRUE(built.contains(name)) << output;
      auto [status, out] = run(shell_quote(package.program(name).string()));
      EXPECT_EQ(status, 0) << out;
    } else {
      ASSERT_NE(it, errors.end()) << bins[name] << "\n" << output;
      EXPECT_EQ(it->second, std::vector<std::uint32_t>{c.error_line + 1}) << bins[name] << "\n" << output;
    }
  }
}

}  // namespace
}  // namespace zephrin::core
