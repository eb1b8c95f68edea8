// A crate's sparse-index file: every line that reads is one version, the list comes newest first by a
// total order in which only equal texts are equal, the newest pick is the greatest, and the list
// kept in the cache reads back unchanged.
#include <compare>
#include <string>

#include "core/text/white_space.h"
#include "registry/index_file.h"
#include "registry/index_line.h"
#include "registry/record_readers.h"
#include "registry/record_writers.h"
#include "registry/semver.h"
#include "tests/fuzz/targets/fuzz_support.h"

// Takes the input bytes as one index file and counts the readable lines itself, then holds that
// count against the whole-file parser's list. The list then goes through the checks of order, pick
// and cache text in turn, and a broken rule throws out of the run at once. A file with no readable
// line ends early, so the later checks have at least one version to work on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zephrin;
  const std::string_view text = fuzz::as_text(data, size);

  std::size_t readable = 0;
  // The last line needs no line feed: for "a\nb" the ends are 1 and 3, and pos then becomes 4,
  // which stops the loop.
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = core::trim_unicode_white_space(text.substr(pos, end - pos));
    if (!line.empty() && registry::read_index_line(line)) {
      ++readable;
      fuzz::expect(fuzz::parser_takes(line), "only a JSON line reads");
    }
    pos = end + 1;
  }

  auto versions = registry::parse_index_file(text);
  fuzz::expect(versions.has_value() == (readable > 0), "a file reads when one of its lines does");
  if (!versions) return 0;
  fuzz::expect(versions->size() == readable, "every line that reads is one version");

  for (std::size_t i = 0; i + 1 < versions->size(); ++i) {
    const auto& a = (*versions)[i];
    const auto& b = (*versions)[i + 1];
    const auto sa = registry::parse_semver(a.num);
    const auto sb = registry::parse_semver(b.num);
    // Checked pair by pair, this means that after the first text that is no semantic version, none
    // may follow that is.
    fuzz::expect(sa || !sb, "semantic versions come before other texts");
    if (sa && sb) {
      const auto ab = registry::compare_semver(*sa, *sb);
      fuzz::expect(ab != std::strong_ordering::less, "newer versions come first");
      // Comparing 0 with an ordering reverses it: greater for (a, b) must be less for (b, a), and
      // equal stays equal.
      fuzz::expect(registry::compare_semver(*sb, *sa) == (0 <=> ab), "the order is antisymmetric");
      fuzz::expect((ab == 0) == (a.num == b.num), "only equal texts compare equal");
    } else if (!sa && !sb) {
      // Equality is allowed because repeated lines each keep their place in the list.
      fuzz::expect(a.num >= b.num, "other texts come in descending order");
    }
  }

  const auto* newest = registry::pick_newest_version(*versions, registry::is_not_yanked);
  for (const auto& v : *versions) {
    const auto s = registry::parse_semver(v.num);
    if (!s || !registry::is_not_yanked(v)) continue;
    // A failed check throws, so the next line never dereferences a null pick.
    fuzz::expect(newest != nullptr, "a version that passes is picked from");
    fuzz::expect(registry::compare_semver(*registry::parse_semver(newest->num), *s) >= 0, "the pick is the newest");
  }

  std::string written;
  registry::write_json(written, *versions);
  const auto reread = registry::read_version_list(written);
  fuzz::expect(reread && *reread == *versions, "the cached list reads back unchanged");
  return 0;
}
