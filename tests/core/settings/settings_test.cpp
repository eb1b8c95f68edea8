/*
 * Drives settings loading by two routes: load_settings on a real settings.json in a temporary
 * folder, and settings_from_json on text in memory. The fixture writes the file, loads it and
 * drains the shared log capture, so a test sees the settings together with what was logged for
 * them. Three outcomes are told apart: a good file changes the named fields and logs nothing, bad
 * JSON or a wrong value gives full defaults and one WARN, and a missing, irregular, oversized or
 * ill-formed UTF-8 file gives defaults silently.
 */
#include "core/settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/logging/log.h"
#include "tests/support/file_text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace zephrin::core {
namespace {

using Event = test::LoggedEvent;

// The sink slot is process-wide and set once, so every test of this program shares one capture.
test::LogCapture& sink() { return test::LogCapture::instance(); }

constexpr std::string_view kWarnPrefix = "settings.json unreadable, using defaults: ";

// Tests that go through the file system use this fixture; those that need just the parser call
// settings_from_json without it. Events are handed over by draining, so whoever calls
// load_settings directly must also take the events itself.
class LoadSettings : public ::testing::Test {
 protected:
  // Throws away events that earlier tests left in the shared capture, which would otherwise count
  // against the first load here.
  void SetUp() override { sink().take(); }

  /// Loads `bytes` as settings.json and returns the settings with the events it logged.
  std::pair<Settings, std::vector<Event>> load(std::string_view bytes) {
    // Each load replaces the previous file, so a test can run many texts in one folder. Draining
    // right after the load ties the returned events to this text alone.
    test::write_file(home_ / "settings.json", bytes);
    Settings s = load_settings(home_.path());
    return {s, sink().take()};
  }

  /// Expects exactly the one WARN of a file that does not read, with `error` as its text.
  static void expect_warn(const std::vector<Event>& events, std::string_view error) {
    // Stops this helper before events[0] is read from an empty vector. As a fatal check it leaves
    // just this function, and the calling test goes on.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::Warn);
    EXPECT_EQ(events[0].target, "zephrin_core::settings");
    EXPECT_EQ(events[0].message, std::string(kWarnPrefix) + std::string(error));
    EXPECT_EQ(events[0].field_count, 0u);
  }

  // Made anew for each test along with the fixture object, so no settings.json is there until the
  // test writes one.
  test::TempDir home_;
};

// One row of the big table. The error text decides the kind of row: empty means the file must
// read, anything else means it must be refused with exactly that text.
struct Case {
  const char* name;
  std::string json;
  std::function<void(Settings&)> expected;  // applied to the defaults; unused when `error` is set
  std::string error;                        // the reader's error text, empty when the file reads
};

// Without a third argument the row expects plain defaults, which is how "{}", "[]" and null for an
// optional path are written.
Case ok(
    const char* name, std::string json, std::function<void(Settings&)> expected = [](Settings&) {}) {
  return {name, std::move(json), std::move(expected), {}};
}
Case bad(const char* name, std::string json, std::string error) {
  return {name, std::move(json), [](Settings&) {}, std::move(error)};
}

// Leaves the outer array open on purpose: the caller adds "]" for exactly twenty elements, or
// ",0]" for one too many.
std::string twenty_elements() {
  return R"(["light","Fira",12,"nightly","2021",true,true,false,false,false,false,false,true,false,)"
         R"(["/r"],[100,200],["openai"],"/p","bin",{"t":{"args":"-v"}})";
}

TEST_F(LoadSettings, ReadsStrictlyAndDiscardsTheWholeFileOnAnyError) {
  // Columns count from 1. A wrong scalar is reported at its last byte: in {"theme": "Dark"} the
  // text fills columns 11 to 16, so the error says 16. A wrong array is reported at its opening
  // bracket, since its elements need not be read, and a stray character at its own column. Empty
  // input has column 0.
  const Case cases[] = {
      bad("empty file", "", "EOF while parsing a value at line 1 column 0"),
      bad("only white space", " \n ", "EOF while parsing a value at line 2 column 1"),
      ok("empty object", "{}"),
      ok("empty array", "[]"),
      ok("white space around", " \t\r\n{}\r\n\t "),
      bad("trailing text", "{} x", "trailing characters at line 1 column 4"),
      bad("second value", "{}{}", "trailing characters at line 1 column 3"),
      bad("byte-order mark", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"),
      bad("other white space", "\f{}", "expected value at line 1 column 1"),
      // theme
      ok("theme string", R"({"theme": "light"})", [](Settings& s) { s.theme = Theme::Light; }),
      ok("theme object form", R"({"theme": {"dark": null}})", [](Settings& s) { s.theme = Theme::Dark; }),
      bad("theme capitalised", R"({"theme": "Dark"})",
          "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 16"),
      bad("theme object with unknown name", R"({"theme": {"Dark": null}})",
          "unknown variant `Dark`, expected one of `system`, `dark`, `light` at line 1 column 17"),
      bad("theme object with a value", R"({"theme": {"dark": 1}})",
          "invalid type: integer `1`, expected unit variant at line 1 column 20"),
      bad("theme object with two members", R"({"theme":{"dark":null,"light":null}})",
          "expected `}` at line 1 column 22"),
      bad("theme empty object", R"({"theme":{}})", "expected a variant name at line 1 column 11"),
      bad("theme number", R"({"theme": 1})", "invalid type: integer `1`, expected enum Theme at line 1 column 11"),
      // numbers
      ok("font_size integer", R"({"font_size": 16})", [](Settings& s) { s.font_size = 16.0f; }),
      ok("font_size fraction and exponent", R"({"font_size": 1.25e1})", [](Settings& s) { s.font_size = 12.5f; }),
      ok("font_size nearest float", R"({"font_size": 0.1})", [](Settings& s) { s.font_size = 0.1f; }),
      bad("font_size string", R"({"font_size": "16"})",
          R"(invalid type: string "16", expected f32 at line 1 column 18)"),
      bad("leading zero", R"({"font_size": 01})", "invalid number at line 1 column 16"),
      ok("window with only x negative", R"({"window": {"x": -40}})", [](Settings& s) { s.window.x = -40; }),
      ok("window x and y at the i32 limits", R"({"window": {"x": 2147483647, "y": -2147483648}})",
         [](Settings& s) {
           s.window.x = 2147483647;
           // Written as a subtraction because 2147483648 does not fit a 32-bit int, so the plain
           // literal would have a wider type before the minus applies.
           s.window.y = -2147483647 - 1;
         }),
      ok("window x null", R"({"window": {"x": null, "y": -0}})", [](Settings& s) { s.window.y = 0; }),
      bad("x fraction", R"({"window": {"x": 1.5}})",
          "invalid type: floating point `1.5`, expected i32 at line 1 column 20"),
      bad("x exponent", R"({"window": {"x": 1e2}})",
          "invalid type: floating point `1e2`, expected i32 at line 1 column 20"),
      bad("x above i32", R"({"window": {"x": 2147483648}})",
          "invalid value: integer `2147483648`, expected i32 at line 1 column 27"),
      bad("y below i32", R"({"window": {"y": -2147483649}})",
          "invalid value: integer `-2147483649`, expected i32 at line 1 column 28"),
      bad("x string", R"({"window": {"x": "1"}})", R"(invalid type: string "1", expected i32 at line 1 column 20)"),
      bad("window null", R"({"window": null})", "invalid type: null, expected struct WindowState at line 1 column 15"),
      ok("window array form", R"({"window": [800, 600, 1, 2, true]})",
         [](Settings& s) {
           // In the array form the position picks the field: width, height, x, y, maximized. Five
           // of the seven elements are given, and the two left out keep their defaults.
           s.window.width = 800;
           s.window.height = 600;
           s.window.x = 1;
           s.window.y = 2;
           s.window.maximized = true;
         }),
      bad("window array too long", R"({"window":[1,1,null,null,false,1,1,1]})",
          "invalid length 8, expected struct WindowState with 7 elements at line 1 column 36"),
      // nulls and texts
      ok("project null", R"({"project": null, "project_target": null})"),
      ok("project path and target", R"({"project": "/home/me/p", "project_target": "bin"})",
         [](Settings& s) {
           // These two fields also accept null, as the row before shows, and then stay at their
           // defaults; toolchain refuses null.
           s.project = "/home/me/p";
           s.project_target = "bin";
         }),
      bad("toolchain null", R"({"toolchain": null})", "invalid type: null, expected a string at line 1 column 18"),
      bad("project number", R"({"project": 1})", "invalid type: integer `1`, expected path string at line 1 column 13"),
      bad("boolean as text", R"({"use_lld": "yes"})",
          R"(invalid type: string "yes", expected a boolean at line 1 column 17)"),
      bad("boolean as number", R"({"use_lld": 0})",
          "invalid type: integer `0`, expected a boolean at line 1 column 13"),
      bad("boolean null", R"({"rust_analyzer": null})", "invalid type: null, expected a boolean at line 1 column 22"),
      bad("an error on line 2", "{\n  \"use_lld\": 1\n}",
          "invalid type: integer `1`, expected a boolean at line 2 column 14"),
      ok("escapes decoded", R"({"font_family": "A\u00e9\ud83d\ude00\n\"\\\/"})",
         [](Settings& s) { s.font_family = "A\xC3\xA9\xF0\x9F\x98\x80\n\"\\/"; }),
      ok("raw UTF-8 text", "{\"font_family\": \"Caf\xC3\xA9\"}", [](Settings& s) { s.font_family = "Caf\xC3\xA9"; }),
      ok("a lone surrogate reads as U+FFFD", R"({"font_family": "\ud800x\udc00"})",
         [](Settings& s) { s.font_family = "\xEF\xBF\xBDx\xEF\xBF\xBD"; }),
      bad("control character in text", "{\"font_family\": \"a\tb\"}",
          "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 19"),
      // lists
      ok("recent files", R"({"recent_files": ["/a", "b c"]})",
         [](Settings& s) {
           // The paths are expected just as written: "b c" stays relative and keeps its space.
           s.recent_files = {"/a", "b c"};
         }),
      bad("recent files as text", R"({"recent_files": "/a"})",
          R"(invalid type: string "/a", expected a sequence at line 1 column 21)"),
      bad("recent files with a number", R"({"recent_files": [1]})",
          "invalid type: integer `1`, expected path string at line 1 column 19"),
      bad("recent files null", R"({"recent_files": null})",
          "invalid type: null, expected a sequence at line 1 column 21"),
      // ai
      ok("ai partly given", R"({"ai": {"provider": "openai", "allow_run": false}})",
         [](Settings& s) {
           // A nested object changes the fields it names, and the rest of ai stays at its
           // defaults.
           s.ai.provider = "openai";
           s.ai.allow_run = false;
         }),
      ok("ai empty array", R"({"ai": []})"),
      bad("ai boolean", R"({"ai": true})",
          "invalid type: boolean `true`, expected struct AiSettings at line 1 column 11"),
      // tasks
      ok("task named twice: the later one",
         R"({"project_tasks": {"b": {"args": "x"}, "a": {"features": ["f"]}, "b": {"env": "E=1"}}})",
         [](Settings& s) {
           // Task names are map keys, so a repeat is allowed and replaces the earlier task whole.
           // The first "b" set args to "x"; a merge would leave that beside env, and the
           // comparison would fail. A repeated struct field such as edition is an error instead.
           s.project_tasks["a"].features = {"f"};
           s.project_tasks["b"].env = "E=1";
         }),
      ok("task array form", R"({"project_tasks": {"t": [["f", "g"], true, true, "-q"]}})",
         [](Settings& s) {
           // Features come first, then the two flags, then args. The array stops there, so env
           // keeps its default.
           auto& t = s.project_tasks["t"];
           t.features = {"f", "g"};
           t.all_features = t.no_default_features = true;
           t.args = "-q";
         }),
      bad("task env as list", R"({"project_tasks": {"t": {"env": ["A=1"]}}})",
          "invalid type: sequence, expected a string at line 1 column 33"),
      bad("tasks as array", R"({"project_tasks": []})", "invalid type: sequence, expected a map at line 1 column 19"),
      bad("task null", R"({"project_tasks": {"t": null}})",
          "invalid type: null, expected struct TaskConfig at line 1 column 28"),
      // keys
      bad("known key twice", R"({"edition": "2021", "edition": "2018"})",
          "duplicate field `edition` at line 1 column 29"),
      bad("known key twice in window", R"({"window": {"x": 1, "x": 2}})", "duplicate field `x` at line 1 column 23"),
      ok("deep unknown key beside valid keys",
         R"({"edition": "2021", "zz": {"a": [1, -2.5e3, {"b": [[], {}, null, true, "s\u00e9", {"theme": 7}]}]}, "use_lld": false})",
         [](Settings& s) {
           // The "theme": 7 buried under zz must not be taken for the real theme, whose type it
           // would break. Reading has to resume after the skipped value for use_lld to be seen.
           s.edition = "2021";
           s.use_lld = false;
         }),
      ok("keys compared exactly", R"({"Theme": 5, " theme": null, "theme ": [], "zz": 1, "zz": 2})"),
      bad("unknown value still must be JSON", R"({"zz": [1,]})", "trailing comma at line 1 column 11"),
      bad("unknown value missing comma", R"({"zz": [1 2]})", "expected `,` or `]` at line 1 column 11"),
      bad("trailing comma in object", R"({"edition": "2021",})", "trailing comma at line 1 column 20"),
      bad("key not a string", R"({edition: 1})", "key must be a string at line 1 column 2"),
      bad("unterminated object", R"({"edition": "2021")", "EOF while parsing an object at line 1 column 18"),
      bad("bad literal", R"({"use_lld": tru})", "expected ident at line 1 column 16"),
      bad("one bad value discards good ones", R"({"edition": "2021", "use_lld": null})",
          "invalid type: null, expected a boolean at line 1 column 35"),
      // the whole file
      bad("top level text", R"("x")", R"(invalid type: string "x", expected struct Settings at line 1 column 3)"),
      bad("top level null", "null", "invalid type: null, expected struct Settings at line 1 column 4"),
      ok("array form of two", R"(["dark", "Fira Code"])",
         [](Settings& s) {
           // An array may stop early: the eighteen fields after these two keep their defaults.
           s.theme = Theme::Dark;
           s.font_family = "Fira Code";
         }),
      ok("array form of twenty", twenty_elements() + "]",
         [](Settings& s) {
           // The assignments follow the order of the elements in twenty_elements(), so moving a
           // field in the array form means changing both places.
           s.theme = Theme::Light;
           s.font_family = "Fira";
           s.font_size = 12;
           s.toolchain = "nightly";
           s.edition = "2021";
           s.default_release = s.clippy_on_save = true;
           // Elements 8 to 12 of the array, the run of five false values.
           s.rust_analyzer = s.inlay_hints = s.format_on_save = s.use_lld = s.ask_before_agent_actions = false;
           s.watch_mode = true;
           s.notify_long_runs = false;
           s.recent_files = {"/r"};
           // Element 16 is itself in array form, [100,200], and sets two fields of the window;
           // ["openai"] after it sets one field of ai in the same way.
           s.window.width = 100;
           s.window.height = 200;
           s.ai.provider = "openai";
           s.project = "/p";
           s.project_target = "bin";
           s.project_tasks["t"].args = "-v";
         }),
      bad("array form of twenty-one", twenty_elements() + ",0]",
          "invalid length 21, expected struct Settings with 20 elements at line 1 column 147"),
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [settings, events] = load(c.json);
    if (c.error.empty()) {
      // Starting from defaults and comparing the whole struct means a row also fails when the
      // reader touches a field that the row does not name.
      Settings expected;
      c.expected(expected);
      EXPECT_EQ(settings, expected);
      EXPECT_TRUE(events.empty());
    } else {
      // Values read before the error must be dropped too: a good edition followed by "use_lld":
      // null still gives the default edition.
      EXPECT_EQ(settings, Settings{});
      expect_warn(events, c.error);
      // The same bytes go straight to the parser, which pins the logged text to the parser's own
      // error text.
      auto direct = settings_from_json(c.json);
      // error() may be read only from a failed result, so success has to end the test here.
      ASSERT_FALSE(direct.has_value());
      EXPECT_EQ(direct.error().text(), c.error);
    }
  }
}

TEST(SettingsFromJson, ErrorCarriesLineAndColumn) {
  auto r = settings_from_json("{\n\n   \"edition\": 2024\n}");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().description, "invalid type: integer `2024`, expected a string");
  EXPECT_EQ(r.error().line, 3u);
  EXPECT_EQ(r.error().column, 18u);
}

// Out-of-range numbers are accepted, not refused. 1e39 exceeds the largest float but fits a
// double, while -1e400 and 1e-400 are out of range even for a double, so the conversion must cope
// with overflow and underflow at both widths.
TEST(SettingsFromJson, FloatsOutsideTheRangeGoToTheNearestFloat) {
  struct Row {
    const char* number;
    float expected;
  };
  const Row rows[] = {
      {"1e39", std::numeric_limits<float>::infinity()},
      {"-1e400", -std::numeric_limits<float>::infinity()},
      {"1e-400", 0.0f},
      {"0.0000000000000000000000000000000000000000000000001", 0.0f},
      {"3.4028234663852886e38", std::numeric_limits<float>::max()},
  };
  for (const auto& row : rows) {
    auto r = settings_from_json(std::string(R"({"font_size": )") + row.number + "}");
    ASSERT_TRUE(r.has_value()) << row.number << ": " << r.error().text();
    EXPECT_EQ(r->font_size, row.expected) << row.number;
  }
}

// The error quotes the refused value, so without a cut a bad 100,000-byte theme would put all of
// it into the log. The opening words and the start of the value must survive the cut.
TEST(SettingsFromJson, ErrorTextShowsOnlyTheStartOfAHugeText) {
  const std::string theme(100000, 'x');
  auto r = settings_from_json(R"({"theme": ")" + theme + "\"}");
  ASSERT_FALSE(r.has_value());
  EXPECT_LT(r.error().description.size(), 400u);
  EXPECT_TRUE(r.error().description.starts_with("unknown variant `xxxx")) << r.error().description;
}

TEST_F(LoadSettings, MissingOrNotARegularFileGivesDefaultsSilently) {
  EXPECT_EQ(load_settings(home_.path()), Settings{});
  EXPECT_EQ(load_settings(home_ / "no-such-folder"), Settings{});
  // Here settings.json exists but is itself a folder.
  std::filesystem::create_directories(home_ / "dir" / "settings.json");
  EXPECT_EQ(load_settings(home_ / "dir"), Settings{});
  // A fifo would block a plain read for ever.
  std::filesystem::create_directories(home_ / "fifo");
  // If the fifo were not made, the next check would pass merely because the file is missing, so a
  // failure has to stop the test.
  ASSERT_EQ(mkfifo((home_ / "fifo" / "settings.json").c_str(), 0600), 0);
  EXPECT_EQ(load_settings(home_ / "fifo"), Settings{});
  // One check is enough for all four loads, because none of them drained the capture.
  EXPECT_TRUE(sink().take().empty());
}

// Text that is not UTF-8 gives no WARN, unlike bad JSON. The bytes after "{}" show that this is
// settled for the whole file first: a parser meeting them would report trailing characters, and
// that would be logged.
TEST_F(LoadSettings, InvalidUtf8GivesDefaultsSilently) {
  const char* bytes[] = {
      "\xFF",              // never in UTF-8
      "\x80",              // continuation without lead
      "\xC0\xAF",          // overlong
      "\xE0\x80\xAF",      // overlong, three bytes
      "\xED\xA0\x80",      // surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE2\x82",          // cut short
  };
  for (const char* b : bytes) {
    // Invalid bytes in a value that would otherwise be read, and outside any string.
    for (std::string text : {std::string(R"({"edition": ")") + b + "\"}", std::string("{}") + b}) {
      // The printed form escapes the bad bytes, so a failure message stays readable.
      SCOPED_TRACE(testing::PrintToString(text));
      auto [settings, events] = load(text);
      EXPECT_EQ(settings, Settings{});
      EXPECT_TRUE(events.empty());
    }
  }
}

// Calls the parser directly because load_settings turns away files above kMaxSettingsBytes.
// Edition comes last, after 52,428,800 bytes of text and a long number list, so it can be right
// only if everything before it was read through.
TEST(SettingsFromJson, HugeTextReadsInFull) {
  const std::size_t size = 50u << 20;
  std::string text = R"({"zz": ")";
  text.append(size, 'a');
  text += R"(", "numbers": [)";
  // Every number brings its own comma; the closing 0 then keeps the list free of a trailing comma,
  // which would be an error.
  for (int i = 0; i < 100000; ++i) text += "1.5e3,";
  text += R"(0], "edition": "2021"})";
  auto settings = settings_from_json(text);
  ASSERT_TRUE(settings.has_value()) << settings.error().text();
  EXPECT_EQ(settings->edition, "2021");

  std::string garbage = "{";
  garbage.append(size, 'x');
  auto refused = settings_from_json(garbage);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "key must be a string at line 1 column 2");
}

TEST_F(LoadSettings, AFileLargerThanSettingsNeedIsNotReadAndGivesDefaultsSilently) {
  // Valid settings padded with white space: only the size keeps them from being used.
  std::string text = R"({"edition": "2021"})";
  // White space after the object is valid JSON, so padding to exactly the bound leaves the meaning
  // alone, and the single byte pushed next is the whole difference between read and ignored.
  text.resize(kMaxSettingsBytes, ' ');
  EXPECT_EQ(load(text).first.edition, "2021") << "at the bound the file is read";
  text.push_back(' ');
  auto [settings, events] = load(text);
  EXPECT_EQ(settings, Settings{});
  EXPECT_TRUE(events.empty());

  // A sparse file of a terabyte costs no disk, and would cost its size to read.
  const std::filesystem::path sparse = home_ / "settings.json";
  // Grows the file that load() just wrote, since resize_file needs an existing one. The 64-bit
  // operand matters: shifting a plain int by 40 would overflow.
  std::filesystem::resize_file(sparse, std::uint64_t{1} << 40);
  EXPECT_EQ(load_settings(home_.path()), Settings{});
  EXPECT_TRUE(sink().take().empty());
}

// A parser that recursed once per level would run out of stack here, so skipping and refusing must
// both work without a call per level. Balanced arrays still fail as the whole file, because the
// first element stands for theme and an array is no theme.
TEST(SettingsFromJson, MillionNestingLevels) {
  const std::size_t depth = 1'000'000;
  const std::string open(depth, '['), close(depth, ']');
  struct Row {
    const char* name;
    std::string json;
    bool reads;
  };
  std::string objects = R"({"zz": )";
  for (std::size_t i = 0; i < depth; ++i) objects += R"({"a":)";
  const Row rows[] = {
      {"unterminated arrays as the whole file", open, false},
      {"balanced arrays as the whole file", open + close, false},
      {"balanced arrays under an unknown key", R"({"zz": )" + open + close + R"(, "use_lld": false})", true},
      {"unterminated arrays under an unknown key", R"({"zz": )" + open, false},
      {"unterminated objects under an unknown key", objects, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto settings = settings_from_json(row.json);
    // Stops before settings is dereferenced when a row that should read did not.
    ASSERT_EQ(settings.has_value(), row.reads);
    if (row.reads) {
      // The key stands behind a million closing brackets, so its value shows that the reader found
      // the exact end of the skipped part.
      EXPECT_FALSE(settings->use_lld);
    }
  }
}

TEST(SettingsError, TextAppendsThePosition) {
  EXPECT_EQ((SettingsError{"trailing characters", 3, 7}).text(), "trailing characters at line 3 column 7");
}

}  // namespace
}  // namespace zephrin::core
