#include "core/json/json_build.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json/json_cursor.h"

namespace zephrin::core::json {
namespace {

using Members = Json::object_t;

// Up to this many members, repeated keys are found by comparing each pair.
constexpr std::size_t kPairwiseMembers = 8;

Members::value_type& member_at(Members& members, std::size_t i) {
  return members.begin()[static_cast<std::ptrdiff_t>(i)];
}

/// Finds an object's repeated keys once the object has been read: the members' key hashes are
/// sorted with their places (a radix sort: a few passes in order over the whole list, so the cost
/// per member stays the same however large the object grows, where a hash table looked up once per
/// key misses the cache on nearly every key of a large one), and only members whose hashes are
/// equal are compared.
class RepeatFinder {
 public:
  /// Marks in `repeat` (sized to `members`) each member whose key an earlier member has, and moves
  /// the last value of each repeated key to its first member. Whether any key was repeated.
  bool mark(Members& members, std::vector<char>& repeat) {
    const std::size_t count = members.size();
    entries_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const auto hash = static_cast<std::uint32_t>(std::hash<std::string_view>{}(member_at(members, i).first));
      entries_[i] = (std::uint64_t{hash} << 32) | i;
    }
    sort_by_hash();
    bool any = false;
    for (std::size_t run = 0; run < count;) {
      std::size_t end = run + 1;
      while (end < count && (entries_[end] >> 32) == (entries_[run] >> 32)) ++end;
      // Places in a run are in increasing order: the sort is stable.
      for (std::size_t a = run; end - run > 1 && a < end; ++a) {
        const std::size_t first = entries_[a] & 0xffffffffu;
        if (repeat[first]) continue;
        std::size_t last = first;
        for (std::size_t b = a + 1; b < end; ++b) {
          const std::size_t other = entries_[b] & 0xffffffffu;
          if (repeat[other] || member_at(members, other).first != member_at(members, first).first) continue;
          repeat[other] = 1;
          last = other;
        }
        if (last != first) {
          member_at(members, first).second = std::move(member_at(members, last).second);
          any = true;
        }
      }
      run = end;
    }
    return any;
  }

 private:
  // Least significant byte first, stable, over the hash's four bytes.
  void sort_by_hash() {
    scratch_.resize(entries_.size());
    for (int shift = 32; shift < 64; shift += 8) {
      std::array<std::size_t, 256> start{};
      for (const std::uint64_t e : entries_) ++start[(e >> shift) & 0xff];
      std::size_t sum = 0;
      for (std::size_t& s : start) sum += std::exchange(s, sum);
      for (const std::uint64_t e : entries_) scratch_[start[(e >> shift) & 0xff]++] = e;
      entries_.swap(scratch_);
    }
  }

  std::vector<std::uint64_t> entries_;
  std::vector<std::uint64_t> scratch_;
};

/// A number of a text that is past the range of a double: which of the text's numbers it is (from
/// 0, counting every number in the order written) and its sign.
struct Overflow {
  std::size_t ordinal = 0;
  bool negative = false;
};

/// A text with its numbers past the range of a double written as zeros of the same length, so
/// that the library reads it (it refuses such a number) and every later error stands where it
/// stood; `overflows` says which numbers those were.
struct OverflowMask {
  std::string text;
  std::vector<Overflow> overflows;
};

/// Finds the numbers outside strings as the library's lexer does, up to the first one that is not
/// a number; the library, like this, reads a number with strtod in the "C" locale.
OverflowMask mask_overflows(std::string_view text) {
  OverflowMask mask{std::string(text), {}};
  std::size_t ordinal = 0;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i)
        if (text[i] == '\\') ++i;
      ++i;
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) {
      ++i;
      continue;
    }
    // The lexer stops where the grammar of a number fails, so nothing after that is ever read.
    JsonCursor cursor(text.substr(i));
    const Result<Token, JsonFailure> number = cursor.value();
    if (!number) break;
    const std::size_t end = i + cursor.offset();
    if (!std::isfinite(std::strtod(number->text.c_str(), nullptr))) {
      // "1e309", the shortest such number, leaves room for "0e0" and "-0e0" with zeros after them.
      const bool negative = c == '-';
      std::string& masked = mask.text;
      std::fill(masked.begin() + static_cast<std::ptrdiff_t>(i), masked.begin() + static_cast<std::ptrdiff_t>(end),
                '0');
      masked[i + (negative ? 2 : 1)] = 'e';
      if (negative) masked[i] = '-';
      mask.overflows.push_back(Overflow{ordinal, negative});
    }
    ++ordinal;
    i = end;
  }
  return mask;
}

/// Builds the value top-down, each member straight into its object. Repeated keys are looked for
/// once an object ends, and only an object that has some (they are rare) is written anew.
class LinearJsonSax {
 public:
  LinearJsonSax(Json& root, const KeySeen& key_seen, bool throw_errors)
      : root_(root), key_seen_(key_seen), throw_errors_(throw_errors) {}

  /// For the second reading of a text whose first reading stopped at a number past a double: the
  /// masked numbers read as infinities, and the keys already named are not named again.
  void reread(const std::vector<Overflow>& overflows, std::size_t keys_named) {
    overflows_ = &overflows;
    keys_to_skip_ = keys_named;
  }

  /// The reading stopped at a number past the range of a double.
  bool overflowed() const { return overflowed_; }
  std::size_t keys_named() const { return keys_named_; }

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  // The library hands a number with a minus sign here and one without to number_unsigned, so a 0
  // here was written -0.
  bool number_integer(Json::number_integer_t v) { return v == 0 ? number(-0.0) : number(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return number(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return number(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(Json::string_t& k) {
    if (key_seen_ && keys_to_skip_ > 0) {
      --keys_to_skip_;
    } else if (key_seen_) {
      key_seen_(open_.size(), k);
      ++keys_named_;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() {
    drop_repeats(open_.back()->get_ref<Members&>());
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    // The library's one out_of_range while parsing: a number that strtod made infinite.
    if constexpr (std::is_same_v<Exception, Json::out_of_range>) {
      if (overflows_ == nullptr) {
        overflowed_ = true;
        return false;
      }
    }
    if (throw_errors_) throw e;
    return false;
  }

 private:
  bool number(Json value) {
    const std::size_t ordinal = numbers_++;
    if (overflows_ != nullptr && next_overflow_ < overflows_->size() &&
        (*overflows_)[next_overflow_].ordinal == ordinal) {
      const double infinity = std::numeric_limits<double>::infinity();
      value = (*overflows_)[next_overflow_++].negative ? -infinity : infinity;
    }
    return place(std::move(value));
  }

  bool open(Json empty) {
    open_.push_back(&place_ref(std::move(empty)));
    return true;
  }

  bool place(Json value) {
    place_ref(std::move(value));
    return true;
  }

  // The address stays good while the value is open: its parent takes nothing more until it ends.
  Json& place_ref(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Json& top = *open_.back();
    if (top.is_array()) {
      auto& array = top.get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return array.back();
    }
    auto& object = top.get_ref<Members&>();
    object.emplace_back(std::move(key_), std::move(value));
    return object.back().second;
  }

  /// Keeps each repeated key in its first place with its last value.
  void drop_repeats(Members& object) {
    const std::size_t count = object.size();
    if (count < 2) return;
    repeat_.assign(count, 0);
    bool repeated = false;
    if (count <= kPairwiseMembers) {
      for (std::size_t a = 0; a < count; ++a)
        for (std::size_t b = a + 1; b < count && !repeat_[a]; ++b)
          if (!repeat_[b] && member_at(object, b).first == member_at(object, a).first) {
            member_at(object, a).second = std::move(member_at(object, b).second);
            repeat_[b] = 1;
            repeated = true;
          }
    } else {
      repeated = repeats_.mark(object, repeat_);
    }
    if (!repeated) return;
    // The keys are const, so the members cannot be moved up over the repeats: the object is written
    // anew without them.
    Members kept;
    kept.reserve(count - static_cast<std::size_t>(std::count(repeat_.begin(), repeat_.end(), 1)));
    for (std::size_t i = 0; i < count; ++i)
      if (!repeat_[i]) kept.emplace_back(member_at(object, i).first, std::move(member_at(object, i).second));
    object.swap(kept);
  }

  Json& root_;
  const KeySeen& key_seen_;
  bool throw_errors_;
  const std::vector<Overflow>* overflows_ = nullptr;
  std::size_t next_overflow_ = 0;
  std::size_t numbers_ = 0;
  bool overflowed_ = false;
  std::size_t keys_named_ = 0;
  std::size_t keys_to_skip_ = 0;
  std::vector<Json*> open_;
  std::vector<char> repeat_;
  RepeatFinder repeats_;
  std::string key_;
};

/// Reads `text` into `root`. A number past a double stops the library; it is then read again with
/// such numbers masked, which costs a second reading only of the rare text that holds one.
bool build_into(Json& root, std::string_view text, const KeySeen& key_seen, bool throw_errors) {
  LinearJsonSax sax(root, key_seen, throw_errors);
  if (parse_json_events(text, sax)) return true;
  if (!sax.overflowed()) return false;
  const OverflowMask mask = mask_overflows(text);
  root = Json();
  LinearJsonSax again(root, key_seen, throw_errors);
  again.reread(mask.overflows, sax.keys_named());
  return parse_json_events(mask.text, again);
}

}  // namespace

Json build_json(std::string_view text, const KeySeen& key_seen) {
  Json root;
  build_into(root, text, key_seen, /*throw_errors=*/true);
  return root;
}

std::optional<Json> build_json_if_valid(std::string_view text) {
  Json root;
  const KeySeen none;
  if (!build_into(root, text, none, /*throw_errors=*/false)) return std::nullopt;
  return root;
}

namespace {

/// The code of the four hex digits at `at`, if there are four there.
std::optional<unsigned> hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned code = 0;
  for (const char c : text.substr(at, 4)) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') digit = static_cast<unsigned>(c - 'A' + 10);
    else return std::nullopt;
    code = code * 16 + digit;
  }
  return code;
}

bool is_high_surrogate(unsigned code) { return code >= 0xD800 && code <= 0xDBFF; }
bool is_low_surrogate(unsigned code) { return code >= 0xDC00 && code <= 0xDFFF; }

}  // namespace

std::optional<std::string> lone_surrogates_replaced(std::string_view text) {
  std::optional<std::string> replaced;
  // A backslash outside a string is refused wherever it stands, so every one is taken for an
  // escape's start.
  for (std::size_t at = text.find('\\'); at != std::string_view::npos;) {
    std::size_t next = at + 2;
    const std::optional<unsigned> code =
        at + 1 < text.size() && text[at + 1] == 'u' ? hex4_at(text, at + 2) : std::nullopt;
    if (code) {
      next = at + 6;
      bool lone = is_low_surrogate(*code);
      if (is_high_surrogate(*code)) {
        const std::optional<unsigned> low = text.substr(next, 2) == "\\u" ? hex4_at(text, next + 2) : std::nullopt;
        lone = !low || !is_low_surrogate(*low);
        if (!lone) next += 6;
      }
      if (lone) {
        if (!replaced) replaced.emplace(text);
        replaced->replace(at + 2, 4, "fffd");
      }
    }
    at = text.find('\\', next);
  }
  return replaced;
}

Json::parse_error raw_nul_error(std::string_view text, std::size_t offset) {
  // Where the library's lexer would stand having read the NUL: lines before it, and the bytes read
  // on its own line, the NUL included.
  const std::string_view before = text.substr(0, offset);
  const std::size_t last_feed = before.rfind('\n');
  const std::size_t line_start = last_feed == std::string_view::npos ? 0 : last_feed + 1;
  nlohmann::detail::position_t at;
  at.chars_read_total = offset + 1;
  at.chars_read_current_line = offset - line_start + 1;
  at.lines_read = static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  return Json::parse_error::create(
      101, at, "syntax error while parsing value - invalid literal; last read: '<U+0000>'; expected end of input",
      nullptr);
}

}  // namespace zephrin::core::json
