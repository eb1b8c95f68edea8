/*
 * Feeds panic output of a wrapped script to find_script_panic and compares two results: the text
 * with the script's locations rewritten, and the panic, if one belongs to the script. The table
 * holds short texts; the tests after it cover a folder with a blank in its path, long message
 * lines and a text of over ten megabytes. The LineMap tests check two helpers at their limits:
 * read_u32, which reads a number or refuses it, and script_line_of, which turns a bin line into a
 * script line.
 */
#include "core/diagnostics/panic.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/diagnostics/line_map.h"

namespace zephrin::core {
namespace {

// One input with its two expected results. They are independent: a location can be rewritten in
// `out` while `panic` stays empty, as for a backtrace line or a panic on a generated line.
struct PanicCase {
  const char* name;
  std::string in;
  std::string out;
  std::optional<ScriptPanic> panic;
};

// Bin s_abc shown as script.rs, 10 script lines: bin lines 2..11 are script lines 1..10.
TEST(FindScriptPanic, RewritesLocationsAndFindsTheScriptsOwnPanic) {
  // The column is carried over as text, so 4294967296 survives the rewrite though it is too large
  // for a panic's column. A panic needs the line feed after its location: with it an empty message
  // counts, without it no panic is found. In the folder with unicode white space the literals are
  // split after \xa0 because a hex escape takes in the hex digits behind it, and the d of `dir` is
  // one.
  const PanicCase cases[] = {
      {"relative windows path",
       "thread 'main' panicked at src\\bin\\s_abc.rs:7:5:\nindex out of bounds\nnote: run with ...",
       "thread 'main' panicked at script.rs:6:5:\nindex out of bounds\nnote: run with ...",
       ScriptPanic{6, 5, "index out of bounds"}},
      {"absolute windows path replaced whole", "at C:\\Users\\me\\.zephrin\\work\\0f3a\\src\\bin\\s_abc.rs:7:5 x",
       "at script.rs:6:5 x", std::nullopt},
      {"drive path with forward slashes", "D:/w/src/bin/s_abc.rs:2:1", "script.rs:1:1", std::nullopt},
      {"absolute posix path replaced whole", "at /home/me/.zephrin/work/0f3a/src/bin/s_abc.rs:7:5 x",
       "at script.rs:6:5 x", std::nullopt},
      {"posix path at the root", "(/src/bin/s_abc.rs:3)", "(script.rs:2)", std::nullopt},
      {"posix panic", "thread 'main' panicked at /home/me/.zephrin/work/0f3a/src/bin/s_abc.rs:7:5:\nboom\n",
       "thread 'main' panicked at script.rs:6:5:\nboom\n", ScriptPanic{6, 5, "boom"}},
      {"dot slash", "             at ./src/bin/s_abc.rs:9:14\n", "             at script.rs:8:14\n", std::nullopt},
      {"dot backslash, no column", ".\\src\\bin\\s_abc.rs:3", "script.rs:2", std::nullopt},
      {"no column", "src/bin/s_abc.rs:7", "script.rs:6", std::nullopt},
      {"every location rewritten", "a src/bin/s_abc.rs:2:1 b src/bin/s_abc.rs:11:3 c",
       "a script.rs:1:1 b script.rs:10:3 c", std::nullopt},
      {"line 1 is generated", "panicked at src/bin/s_abc.rs:1:5:\nmsg\n",
       "panicked at script.rs:(generated code):5:\nmsg\n", std::nullopt},
      {"line 0 is generated", "src/bin/s_abc.rs:0:5", "script.rs:(generated code):5", std::nullopt},
      {"last script line", "panicked at src/bin/s_abc.rs:11:2:\nlast\n", "panicked at script.rs:10:2:\nlast\n",
       ScriptPanic{10, 2, "last"}},
      {"past the script's end", "panicked at src/bin/s_abc.rs:12:5:\nmsg\n",
       "panicked at script.rs:(generated code):5:\nmsg\n", std::nullopt},
      {"a file whose name ends in the script's is not the script",
       "panicked at /work/0f3a/src/bin/s_other_script.rs:7:5:\nmsg in my_script.rs:2:1\n   at ./src/bin/s_abc.rs:7:5\n",
       "panicked at /work/0f3a/src/bin/s_other_script.rs:7:5:\nmsg in my_script.rs:2:1\n   at script.rs:6:5\n",
       std::nullopt},
      {"another script's bin is left alone", "panicked at src/bin/s_other.rs:7:5:\nmsg\n",
       "panicked at src/bin/s_other.rs:7:5:\nmsg\n", std::nullopt},
      {"dependency panic, script named on a later line",
       "thread 'main' panicked at /usr/share/cargo/registry/dep-1.0/src/lib.rs:10:5:\nbad input\n"
       "   at src/bin/s_abc.rs:4:9\n",
       "thread 'main' panicked at /usr/share/cargo/registry/dep-1.0/src/lib.rs:10:5:\nbad input\n"
       "   at script.rs:3:9\n",
       std::nullopt},
      {"a panic whose message line names a place of the script is at that place",
       "panicked at /dep/src/lib.rs:10:5:\nbad src/bin/s_abc.rs:4:9\n",
       "panicked at /dep/src/lib.rs:10:5:\nbad script.rs:3:9\n", ScriptPanic{3, 9, "bad script.rs:3:9"}},
      {"a place past the script's lines written as the rewrite writes one is no panic",
       "panicked at script.rs:70:5:\nm\npanicked at /dep/src/lib.rs:10:5:\nbad script.rs:0:9\n",
       "panicked at script.rs:70:5:\nm\npanicked at /dep/src/lib.rs:10:5:\nbad script.rs:0:9\n", std::nullopt},
      {"a message naming only the script's generated code is no panic",
       "panicked at /dep/src/lib.rs:10:5:\nbad src/bin/s_abc.rs:1:9\n",
       "panicked at /dep/src/lib.rs:10:5:\nbad script.rs:(generated code):9\n", std::nullopt},
      {"a location that names the script among other text is not the script's",
       "panicked at x --> src/bin/s_abc.rs:4:13 y/src/bin/s_other_x.rs:70:5:\nindex out of bounds\n",
       "panicked at x --> script.rs:3:13 y/src/bin/s_other_x.rs:70:5:\nindex out of bounds\n", std::nullopt},
      {"only the first panic is considered",
       "panicked at /rustc/x/library/core/src/a.rs:1:1:\nstd\npanicked at src/bin/s_abc.rs:3:3:\nmine\n",
       "panicked at /rustc/x/library/core/src/a.rs:1:1:\nstd\npanicked at script.rs:2:3:\nmine\n", std::nullopt},
      {"empty message line", "panicked at src/bin/s_abc.rs:7:5:\n\nnext\n", "panicked at script.rs:6:5:\n\nnext\n",
       ScriptPanic{6, 5, ""}},
      {"text ends after the location", "panicked at src/bin/s_abc.rs:7:5:", "panicked at script.rs:6:5:", std::nullopt},
      {"message without a line feed", "panicked at src/bin/s_abc.rs:7:5:\nboom", "panicked at script.rs:6:5:\nboom",
       ScriptPanic{6, 5, "boom"}},
      {"trailing white space trimmed, unicode included",
       "panicked at src/bin/s_abc.rs:7:5:\nboom \t\xc2\xa0\xe3\x80\x80\r\n",
       "panicked at script.rs:6:5:\nboom \t\xc2\xa0\xe3\x80\x80\r\n", ScriptPanic{6, 5, "boom"}},
      {"column above u32", "panicked at src/bin/s_abc.rs:7:4294967296:\nm\n",
       "panicked at script.rs:6:4294967296:\nm\n", std::nullopt},
      {"largest u32 column", "panicked at src/bin/s_abc.rs:7:4294967295:\nm\n",
       "panicked at script.rs:6:4294967295:\nm\n", ScriptPanic{6, 4294967295u, "m"}},
      {"line above u32", "panicked at src/bin/s_abc.rs:4294967298:5:\nm\n",
       "panicked at script.rs:(generated code):5:\nm\n", std::nullopt},
      {"non-ASCII digits match but do not read", "src/bin/s_abc.rs:\xd9\xa3:5", "script.rs:(generated code):5",
       std::nullopt},
      {"unicode white space ends the folder prefix",
       "C:\\my\xc2\xa0"
       "dir\\src\\bin\\s_abc.rs:7",
       "C:\\my\xc2\xa0"
       "dir\\script.rs:6",
       std::nullopt},
      {"invalid UTF-8 around a location", "\xff src/bin/s_abc.rs:7:5 \xfe", "\xff script.rs:6:5 \xfe", std::nullopt},
      {"nothing to rewrite", "hello\nworld\n", "hello\nworld\n", std::nullopt},
      {"empty text", "", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PanicMapping got = find_script_panic(c.in, "s_abc", 10, "script.rs");
    EXPECT_EQ(got.text, c.out);
    EXPECT_EQ(got.panic, c.panic);
  }
}

// With the folder given, a path loses everything before the bin's name although it holds a blank:
// `/tmp/sp ace/zh/work/0f3a/src/bin/s_abc.rs:3:16` becomes `multi.rs:2:16`. Lying in that folder
// is not enough for a rewrite: s_other.rs and src/lib.rs keep their full paths.
TEST(FindScriptPanic, TheCrateSetsFolderGoesWholeWhateverItHolds) {
  const std::string frames =
      "   2: multi::f\n"
      "             at /tmp/sp ace/zh/work/0f3a/src/bin/s_abc.rs:3:16\n"
      "   3: other\n"
      "             at /tmp/sp ace/zh/work/0f3a/src/bin/s_other.rs:3:16\n"
      "             at /tmp/sp ace/zh/work/0f3a/src/lib.rs:3:16\n";
  const std::string want =
      "   2: multi::f\n"
      "             at multi.rs:2:16\n"
      "   3: other\n"
      "             at /tmp/sp ace/zh/work/0f3a/src/bin/s_other.rs:3:16\n"
      "             at /tmp/sp ace/zh/work/0f3a/src/lib.rs:3:16\n";
  // A closing slash on the folder must make no difference to the result.
  for (const std::string folder : {"/tmp/sp ace/zh/work/0f3a", "/tmp/sp ace/zh/work/0f3a/"})
    EXPECT_EQ(find_script_panic(frames, "s_abc", 10, "multi.rs", folder).text, want) << folder;
  // Without the folder the blank still cuts the path, as the pattern alone sees it.
  EXPECT_NE(find_script_panic(frames, "s_abc", 10, "multi.rs").text, want);
}

// A message line of any length is kept to its start, cut between characters and marked.
TEST(FindScriptPanic, ALongMessageKeepsItsStartWithAMark) {
  const std::string euro = "\xE2\x82\xAC";
  // Ends as the longest run of whole three-byte characters within the bound; with a bound of 10 it
  // would hold 9 bytes. Unless the bound is a multiple of three, a cut exactly at it would split
  // the next character.
  std::string euros;
  while (euros.size() + euro.size() <= kMaxPanicMessageBytes) euros += euro;
  // The mark comes on top of the bound, so a shortened message can be three bytes longer than
  // kMaxPanicMessageBytes. A message of exactly the bound is whole and gets no mark.
  const struct {
    const char* name;
    std::string message;
    std::string kept;
  } cases[] = {
      {"at the bound", std::string(kMaxPanicMessageBytes, 'm'), std::string(kMaxPanicMessageBytes, 'm')},
      {"one past it", std::string(kMaxPanicMessageBytes + 1, 'm'), std::string(kMaxPanicMessageBytes, 'm') + "..."},
      {"a character across it", euros + euro + euro, euros + "..."},
      {"megabytes", std::string(std::size_t{4} << 20, 'm'), std::string(kMaxPanicMessageBytes, 'm') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "thread 'main' panicked at src/bin/s_abc.rs:3:9:\n" + c.message + "\nnote: more\n";
    const PanicMapping got = find_script_panic(text, "s_abc", 10, "script.rs");
    ASSERT_TRUE(got.panic);
    EXPECT_EQ(got.panic->line, 2u);
    // Compared inside EXPECT_TRUE so that a failure reports the length; EXPECT_EQ would print the
    // strings, which may be megabytes long.
    EXPECT_TRUE(got.panic->message == c.kept) << got.panic->message.size();
  }
}

TEST(FindScriptPanic, LongTextsAreMappedWhole) {
  std::string text(10 << 20, 'x');
  text += "\nthread 'main' panicked at src/bin/s_abc.rs:3:9:\nlate\n";
  PanicMapping got = find_script_panic(text, "s_abc", 10, "script.rs");
  ASSERT_TRUE(got.panic);
  EXPECT_EQ(*got.panic, (ScriptPanic{2, 9, "late"}));
  // One location changed and nothing else was lost: the 18 bytes of `src/bin/s_abc.rs:3` became
  // the 11 of `script.rs:2`, so the text is 7 bytes shorter.
  EXPECT_EQ(got.text.size(),
            text.size() - std::string_view("src/bin/s_abc.rs:3").size() + std::string_view("script.rs:2").size());
}

// One leading plus and leading zeros are accepted, and the limit is on the value, not on the
// number of digits.
TEST(LineMap, ReadsOnlyPlainUnsigned32BitDecimals) {
  EXPECT_EQ(read_u32("0"), 0u);
  EXPECT_EQ(read_u32("+17"), 17u);
  EXPECT_EQ(read_u32("4294967295"), 4294967295u);
  EXPECT_EQ(read_u32("0004294967295"), 4294967295u);
  // Refused input gives an empty optional, which a caller can tell from a real `0`. 4294967296 is
  // the first value past 32 bits.
  for (const char* bad : {"", "+", "-1", "4294967296", "99999999999999999999999", "1a", " 1", "++1"})
    EXPECT_EQ(read_u32(bad), std::nullopt) << bad;
}

// The arguments are the bin line and the script's line count. At the largest count, count + 1
// wraps to 0 in 32 bits, so a check written as `line > count + 1` would wrongly refuse the first
// line tried here.
TEST(LineMap, MapsWithoutOverflowAtTheLargestLineCount) {
  EXPECT_EQ(script_line_of(4294967295u, 4294967295u), 4294967294u);
  EXPECT_EQ(script_line_of(2, 0), std::nullopt);
  EXPECT_EQ(script_line_of(1, 5), std::nullopt);
  EXPECT_EQ(script_line_of(6, 5), 5u);
  EXPECT_EQ(script_line_of(7, 5), std::nullopt);
}

}  // namespace
}  // namespace zephrin::core
