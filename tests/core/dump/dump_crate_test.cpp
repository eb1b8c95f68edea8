/*
 * Checks that the embedded dump crate equals its sources, that write_dump_crate puts it under the
 * home in a folder named by its content, and that a program built on the written copy prints the
 * right records. The first tests work on files in temporary folders and share kCrateFiles, whose
 * order enters the hash. The DumpCrateProbe tests write the crate, build a small package on it
 * with cargo and run the binary through the shell. With ZEPHRIN_PROTOCOL set, split_frames cuts
 * the output into text and JSON records to compare; without it the output is searched as plain
 * text.
 */
#include "core/dump/dump_crate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/fsutil/fsutil.h"
#include "core/hash/short_hash.h"
#include "core/json/json.h"
#include "tests/support/file_text.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

namespace fs = std::filesystem;
using json::Json;
using test::read_file;
using test::TempDir;

// The crate's files in the order that names its folder.
const std::vector<std::string> kCrateFiles = {"Cargo.toml",   "src/lib.rs",   "src/ser.rs",
                                              "src/table.rs", "src/chart.rs", "src/bench.rs"};

fs::path crate_source_dir() { return fs::path(ZEPHRIN_SOURCE_DIR) / "core" / "dump" / "crate"; }

/// Every regular file below `root`, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  // The sorted map makes two listings comparable although directory iteration has no fixed order,
  // and generic_string gives the forward slashes that kCrateFiles uses.
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return out;
}

TEST(DumpCrate, EmbeddedFilesAreTheSourceFilesInOrder) {
  auto files = dump_crate_files();
  ASSERT_EQ(files.size(), kCrateFiles.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(files[i].relative_path, kCrateFiles[i]);
    EXPECT_EQ(files[i].text, read_file(crate_source_dir() / kCrateFiles[i])) << kCrateFiles[i];
  }
  EXPECT_EQ(files[0].text,
            "# Written by Zephrin from its own copy of zephrin-dump.\n"
            "[package]\n"
            "name = \"zephrin-dump\"\n"
            "version = \"0.1.0\"\n"
            "edition = \"2024\"\n"
            "publish = false\n"
            "\n"
            "[dependencies]\n"
            "serde = { version = \"1\", features = [\"derive\"] }\n"
            "serde_json = { version = \"1\", features = [\"preserve_order\"] }\n");
  // A change to the manifest has to be made in the literal and in this length, and it also moves
  // the crate to another folder, since the manifest's text is part of the hash.
  EXPECT_EQ(files[0].text.size(), 266u);
}

TEST(DumpCrate, WritesTheFolderNamedByTheContentHash) {
  TempDir home;
  std::string content;
  // Rebuilds the hashed content: the manifest's text without its name, then `src/lib.rs` followed
  // by its text, and so on in list order with no separators. Another order or a left-out path
  // gives another folder name.
  for (const auto& name : kCrateFiles) {
    if (name != "Cargo.toml") content += name;
    content += read_file(crate_source_dir() / name);
  }

  auto folder = write_dump_crate(home.path());
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, home.path() / "dump" / short_hash(content));

  std::map<std::string, std::string> expected;
  for (const auto& name : kCrateFiles) expected[name] = read_file(crate_source_dir() / name);
  EXPECT_EQ(files_below(*folder), expected);
  // Nothing else lands in the dump folder: no temporary files, no second crate.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.path() / "dump"), fs::directory_iterator{}), 1);
}

TEST(DumpCrate, WritingAgainChangesNothingAndRepairsAChangedFile) {
  TempDir home;
  auto folder = write_dump_crate(home.path());
  ASSERT_TRUE(folder) << folder.error().message;

  // An old, fixed time on every file: any rewrite would replace it.
  const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  for (const auto& name : kCrateFiles) fs::last_write_time(*folder / name, old_time);
  const auto before = files_below(*folder);

  auto again = write_dump_crate(home.path());
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *folder);
  EXPECT_EQ(files_below(*folder), before);
  for (const auto& name : kCrateFiles) EXPECT_EQ(fs::last_write_time(*folder / name), old_time) << name;

  // A damaged file is put back; the others keep their times.
  test::write_file(*folder / "src/table.rs", "damaged");
  // The test's own write has just renewed the time. Setting it back lets the later check show that
  // write_dump_crate replaced the file; without this line that check would pass with no repair.
  fs::last_write_time(*folder / "src/table.rs", old_time);
  ASSERT_TRUE(write_dump_crate(home.path()));
  EXPECT_EQ(files_below(*folder), before);
  EXPECT_NE(fs::last_write_time(*folder / "src/table.rs"), old_time);
  EXPECT_EQ(fs::last_write_time(*folder / "src/lib.rs"), old_time);
}

TEST(DumpCrate, AnUnwritableHomeIsAnError) {
  TempDir root;
  // A regular file where the home should be makes creating folders below it fail even for root,
  // which permission bits would not do.
  test::write_file(root / "home", "a file, not a folder");
  auto folder = write_dump_crate(root / "home");
  ASSERT_FALSE(folder);
  EXPECT_FALSE(folder.error().message.empty());
  EXPECT_EQ(read_file(root / "home"), "a file, not a folder");
}

// The crate's folder has a name anyone can work out: a link planted at it, at the "dump" folder or
// at its sources would have the crate written outside the home. The write fails instead.
TEST(DumpCrate, NeverWritesThroughALinkPlantedInTheHome) {
  TempDir root;
  // Writes the crate once elsewhere to learn the folder's name, which depends on the content and
  // not on the home.
  auto written = write_dump_crate(root / "probe");
  ASSERT_TRUE(written);
  const fs::path home = root / "home";
  const fs::path outside = root / "outside";
  fs::create_directories(outside);
  const fs::path crate = home / "dump" / written->filename();
  for (const fs::path& link : {home / "dump", crate, crate / "src"}) {
    SCOPED_TRACE(link);
    // Clears the link of the turn before; remove_all deletes a link itself and not what it points
    // to, so `outside` stays. The parents are then made as real folders, which leaves the link as
    // the one thing that leads out of the home.
    fs::remove_all(home);
    fs::create_directories(link.parent_path());
    fs::create_directory_symlink(outside, link);
    EXPECT_FALSE(write_dump_crate(home));
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

// ---- A real script package that uses the written crate ----

std::string sh_quote(const std::string& s) {
  std::string out = "'";
  // A single quote cannot be escaped within single quotes, so it closes them, adds an escaped
  // quote and opens them again: `it's` becomes `'it'\''s'`.
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct ShellResult {
  // Stays -1 when the pipe cannot be opened. Otherwise it is the wait status from pclose and not
  // the bare exit code, so compare it with 0 and nothing else.
  int status = -1;
  std::string output;
};

ShellResult run_shell(const std::string& command) {
  ShellResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return result;
  char buffer[65536];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // Reached after the output has been read to its end; closing the pipe earlier could stop a
  // command that is still writing.
  result.status = pclose(pipe);
  return result;
}

/// One piece of a script's standard output: console text or a parsed record.
struct Item {
  // Tells which of the other two members is filled: `json` when true, `text` when false.
  bool record = false;
  std::string text;
  Json json;
};

/// Splits output into text and frames: 0x1E, "ZXQ1 ", decimal length, line feed, JSON, line feed.
std::vector<Item> split_frames(const std::string& out) {
  // For the bytes 0x1E, `ZXQ1 2`, line feed, `{}`, line feed, the mark is at 0, the digits start
  // at 6, the line feed is at 7, the payload takes 8 and 9, and reading goes on at 11. A failed
  // EXPECT does not leave the function, so the breaks are what keep a cut-off frame from being
  // read past the end.
  std::vector<Item> items;
  std::string text;
  std::size_t pos = 0;
  while (pos < out.size()) {
    std::size_t mark = out.find('\x1e', pos);
    text += out.substr(pos, mark == std::string::npos ? std::string::npos : mark - pos);
    if (mark == std::string::npos) break;
    EXPECT_EQ(out.compare(mark + 1, 5, "ZXQ1 "), 0) << "bad tag at " << mark;
    std::size_t lf = out.find('\n', mark + 6);
    EXPECT_NE(lf, std::string::npos);
    if (lf == std::string::npos) break;
    std::string digits = out.substr(mark + 6, lf - mark - 6);
    EXPECT_FALSE(digits.empty());
    EXPECT_TRUE(digits.find_first_not_of("0123456789") == std::string::npos) << digits;
    EXPECT_TRUE(digits == "0" || digits[0] != '0') << "leading zero: " << digits;
    std::size_t length = std::stoul(digits);
    EXPECT_LE(lf + 1 + length + 1, out.size());
    if (lf + 1 + length + 1 > out.size()) break;
    EXPECT_EQ(out[lf + 1 + length], '\n') << "no line feed after the payload";
    std::string payload = out.substr(lf + 1, length);
    // With exceptions off, a bad payload gives a discarded value, which fails the object check
    // below instead of ending the test by a throw.
    auto json = Json::parse(payload, nullptr, false);
    EXPECT_TRUE(json.is_object()) << payload.substr(0, 200);
    // Compact: serialising the parsed value again gives the same bytes.
    EXPECT_EQ(json.dump(), payload);
    // Text is stored before the record that follows it, which keeps the order of the stream. Two
    // records with nothing between them get no empty item, and the clear below puts the moved-from
    // string back into a known state.
    if (!text.empty()) items.push_back({false, std::move(text), {}});
    text.clear();
    items.push_back({true, {}, std::move(json)});
    pos = lf + 1 + length + 1;
  }
  if (!text.empty()) items.push_back({false, std::move(text), {}});
  return items;
}

// The tests rely on the order of the statements in `main`: another print or dump shifts the item
// numbers they use. `mid` and `dle` are printed apart and must arrive as one text, and the list of
// 250,000 numbers is there to pass the limit on shown elements.
constexpr const char* kProbeMain = R"rust(use std::collections::BTreeMap;
use std::time::Duration;
use zephrin_dump::prelude::*;

#[derive(Serialize, Deserialize, Debug)]
struct Point {
    x: i32,
    y: f64,
}

#[derive(Serialize)]
enum Shape {
    Dot,
    Circle(u32),
}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    println!("before");
    let points = vec![Point { x: 1, y: 0.5 }, Point { x: -2, y: 2.0 }];
    let same = dump!(points, "pts");
    assert_eq!(same.len(), 2);
    dump!(&&points);
    print!("mid");
    println!("dle");
    (&points[0]).dump_debug_titled("first");
    vec![BTreeMap::from([("a", 1)]), BTreeMap::from([("b", 2)])].dump_table_titled("maps");
    points.dump_table();
    chart("c").series("s", [(0.0, 1.0), (1.0, f64::NAN)]).series("n", &[3u8, 4]).bar().dump();
    vec![1.5, 2.5].dump_chart_titled("plain");
    let results = Bench::new("cmp")
        .budget(Duration::from_millis(20))
        .run("add", || std::hint::black_box(1) + 1)
        .run("sum", || (0..std::hint::black_box(500u64)).sum::<u64>())
        .dump();
    assert_eq!(results.len(), 2);
    assert_eq!(time("t", || 42), 42);
    println!("secret={}", secret("ZEPHRIN_PROBE_SECRET")?);
    vec![Shape::Dot, Shape::Circle(2)].dump();
    i128::MAX.dump();
    (0..250_000u32).collect::<Vec<_>>().dump_titled("big");
    if let Err(e) = secret("ZEPHRIN_PROBE_MISSING") {
        println!("{e}");
    }
    [1, 2].dump_titled("xs");
    println!("after");
    Ok(())
}
)rust";

// Writes the crate and builds the probe package anew for each test; a fatal failure in SetUp keeps
// the test's body from running.
class DumpCrateProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    auto folder = write_dump_crate(root_ / "home");
    ASSERT_TRUE(folder) << folder.error().message;
    // The folder is written as a JSON string, whose quotes and backslash escapes TOML reads the
    // same way.
    test::write_file(root_ / "probe" / "Cargo.toml",
                     "[package]\nname = \"dump-probe\"\nversion = \"0.1.0\"\nedition = \"2021\"\n"
                     "publish = false\n\n[dependencies]\nzephrin-dump = { path = " +
                         Json(folder->string()).dump() + " }\nserde = { version = \"1\", features = [\"derive\"] }\n");
    test::write_file(root_ / "probe" / "src" / "main.rs", kProbeMain);
    // PATH stands in double quotes, unlike the other values, because the shell has to expand $HOME
    // and the old PATH in it.
    std::string env = "env CARGO_HOME=" + sh_quote(ZEPHRIN_TEST_CARGO_HOME) +
                      " CARGO_TARGET_DIR=" + sh_quote(target_dir_.string()) +
                      " CARGO_TERM_COLOR=never PATH=\"$HOME/.cargo/bin:$PATH\" ";
    auto build = run_shell("cd " + sh_quote((root_ / "probe").string()) + " && " + env + "cargo build --quiet 2>&1");
    ASSERT_EQ(build.status, 0) << build.output;
  }

  std::string run(bool protocol) {
    // The variables are unset explicitly so that the caller's environment cannot change the
    // outcome: the script must fail to find ZEPHRIN_PROBE_MISSING, and ZEPHRIN_PROTOCOL decides
    // between frames and text.
    std::string env = protocol ? "env -u ZEPHRIN_PROBE_MISSING ZEPHRIN_PROTOCOL=1 "
                               : "env -u ZEPHRIN_PROBE_MISSING -u ZEPHRIN_PROTOCOL ";
    auto result =
        run_shell(env + "ZEPHRIN_PROBE_SECRET=shh " + sh_quote((target_dir_ / "debug" / "dump-probe").string()));
    EXPECT_EQ(result.status, 0) << result.output.substr(0, 2000);
    return result.output;
  }

  TempDir root_;
  // Lies outside root_, so compiled dependencies can be reused by the next test or run. The binary
  // lands at the same path after each build, so `run` starts the one built last.
  fs::path target_dir_ = fs::path(ZEPHRIN_BINARY_DIR) / "dump-probe-target";
};

TEST_F(DumpCrateProbe, FramesCarryTheRecordsInOrderWithTheScriptsText) {
  auto items = split_frames(run(true));
  // Five texts and thirteen records. This must be fatal, as the checks below use fixed indexes up
  // to 17.
  ASSERT_EQ(items.size(), 18u);

  auto text = [&](std::size_t i) {
    EXPECT_FALSE(items[i].record) << i;
    return items[i].text;
  };
  auto record = [&](std::size_t i) {
    EXPECT_TRUE(items[i].record) << i;
    return items[i].json;
  };
  // Records whose every byte is known, compared as compact text so member order counts.
  const std::vector<std::pair<std::size_t, std::string>> exact = {
      {1,
       R"({"kind":"dump","title":"pts","type":"Vec<Point>","value":[{"x":1,"y":0.5},{"x":-2,"y":2.0}],"truncated":false})"},
      {2, R"({"kind":"dump","type":"Vec<Point>","value":[{"x":1,"y":0.5},{"x":-2,"y":2.0}],"truncated":false})"},
      {4, R"({"kind":"debug","title":"first","type":"&Point","text":"Point {\n    x: 1,\n    y: 0.5,\n}"})"},
      {5,
       R"({"kind":"table","title":"maps","type":"Vec<BTreeMap<&str, i32>>","columns":["a","b"],"rows":[[1,null],[null,2]],"total_rows":2,"truncated":false})"},
      {6,
       R"({"kind":"table","type":"Vec<Point>","columns":["x","y"],"rows":[[1,0.5],[-2,2.0]],"total_rows":2,"truncated":false})"},
      {7,
       R"({"kind":"chart","title":"c","series":[{"name":"s","points":[[0.0,1.0],[1.0,null]]},{"name":"n","points":[[0.0,3.0],[1.0,4.0]]}],"style":"bar"})"},
      {8, R"({"kind":"chart","title":"plain","series":[{"name":"","points":[[0.0,1.5],[1.0,2.5]]}],"style":"line"})"},
      {12, R"({"kind":"dump","type":"Vec<Shape>","value":["Dot",{"Circle":2}],"truncated":false})"},
      {13, R"({"kind":"dump","type":"i128","value":"170141183460469231731687303715884105727","truncated":false})"},
      {16, R"({"kind":"dump","title":"xs","type":"[i32; 2]","value":[1,2],"truncated":false})"},
  };
  // The expected text is parsed and written again, so both sides have the same number format.
  // Among the cases, the maps {a:1} and {b:2} share the columns a and b with null in the gaps, NaN
  // becomes null, plain numbers get their index as x, and the i128 travels as a string.
  for (const auto& [i, json] : exact) EXPECT_EQ(record(i).dump(), Json::parse(json).dump()) << i;

  EXPECT_EQ(text(0), "before\n");
  EXPECT_EQ(text(3), "middle\n");
  EXPECT_EQ(text(11), "secret=shh\n");
  EXPECT_EQ(text(15),
            "ZEPHRIN_PROBE_MISSING is not set. Add it in Zephrin: Settings \u2192 Secrets (name "
            "ZEPHRIN_PROBE_MISSING), then run again.\n");
  EXPECT_EQ(text(17), "after\n");

  auto keys = [](const Json& j) {
    std::vector<std::string> out;
    for (const auto& [k, v] : j.items()) out.push_back(k);
    return out;
  };

  auto bench = record(9);
  EXPECT_EQ(keys(bench),
            (std::vector<std::string>{"kind", "title", "type", "columns", "rows", "total_rows", "truncated"}));
  EXPECT_EQ(bench["title"], "cmp");
  EXPECT_EQ(bench["type"], "bench");
  EXPECT_EQ(bench["columns"].dump(),
            R"(["case","median","relative","mean","min","max","spread","iterations","median_ns"])");
  EXPECT_EQ(bench["total_rows"], 2);
  EXPECT_EQ(bench["truncated"], false);
  ASSERT_EQ(bench["rows"].size(), 2u);
  EXPECT_EQ(bench["rows"][0][0], "add");
  EXPECT_EQ(bench["rows"][1][0], "sum");
  // Counts the rows whose relative time reads 1.00×. Two cases can round to the same figure, so
  // the check asks for at least one and not exactly one. Timings differ from run to run, hence the
  // tests of type alone for the other cells.
  int fastest = 0;
  for (const auto& row : bench["rows"]) {
    ASSERT_EQ(row.size(), 9u);
    EXPECT_TRUE(row[7].is_number_unsigned());
    EXPECT_TRUE(row[8].is_number());
    if (row[2] == "1.00\u00d7") ++fastest;
  }
  EXPECT_GE(fastest, 1) << bench.dump();

  auto time = record(10);
  EXPECT_EQ(keys(time), (std::vector<std::string>{"kind", "title", "type", "value", "truncated"}));
  EXPECT_EQ(time["title"], "t");
  EXPECT_EQ(time["type"], "time");
  EXPECT_TRUE(time["value"].is_string());
  EXPECT_EQ(time["truncated"], false);

  auto big = record(14);
  EXPECT_EQ(keys(big), (std::vector<std::string>{"kind", "title", "type", "value", "truncated"}));
  EXPECT_EQ(big["type"], "Vec<u32>");
  // The first 100,000 of the 250,000 numbers are kept, and one closing object holds the count of
  // the rest: 100,001 entries, with 150,000 in `$more`.
  ASSERT_EQ(big["value"].size(), 100001u);
  EXPECT_EQ(big["value"][99999], 99999);
  EXPECT_EQ(big["value"][100000].dump(), R"({"$more":150000})");
  EXPECT_EQ(big["truncated"], true);
}

TEST_F(DumpCrateProbe, WithoutTheProtocolVariableRecordsAreReadableText) {
  std::string out = run(false);
  EXPECT_EQ(out.find('\x1e'), std::string::npos);
  // The gaps between the pieces cover output that varies or is long, such as the bench timings,
  // the measured time and the big list.
  const std::vector<std::string> pieces = {
      "before\n── pts Vec<Point> ──\n[\n  {\n    \"x\": 1,\n    \"y\": 0.5\n  },\n",
      "]\nmiddle\n── first &Point ──\nPoint {\n    x: 1,\n    y: 0.5,\n}\n── maps Vec<BTreeMap<&str, i32>> ──\n{\n"
      "  \"kind\": \"table\",\n",
      "── c ──\n{\n  \"kind\": \"chart\",\n  \"title\": \"c\",\n",
      "── t time ──\n\"",
      "secret=shh\n── Vec<Shape> ──\n[\n  \"Dot\",\n  {\n    \"Circle\": 2\n  }\n]\n",
      "\n── xs [i32; 2] ──\n[\n  1,\n  2\n]\nafter\n",
  };
  std::size_t at = 0;
  for (const auto& piece : pieces) {
    // Searching from the end of the piece before makes the order count and keeps two pieces from
    // matching the same text.
    std::size_t found = out.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: " << piece;
    at = found + piece.size();
  }
  // The last piece must also end the output, so nothing may follow `after`.
  EXPECT_EQ(at, out.size());
}

}  // namespace
}  // namespace zephrin::core
