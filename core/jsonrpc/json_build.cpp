#include "core/jsonrpc/json_build.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace zephrin::core::jsonrpc {
namespace {

// Below this many keys a scan finds a repeated key faster than a hash table would.
constexpr std::size_t kScannedKeys = 16;

std::size_t hash_of(std::string_view key) { return std::hash<std::string_view>{}(key); }

/// Where each key of a long object stands: open addressing over places in the object, each key's
/// hash kept beside its place, so a look-up reads one run of slots and compares keys only on a hash
/// match, and growing never reads a key again. Nothing is allocated per key.
class KeyIndex {
 public:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  /// The place of `key` (whose hash is `hash`) in `object`, or kNone.
  std::size_t find(const Json::object_t& object, std::string_view key, std::size_t hash) const {
    if (slots_.empty()) return kNone;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.place == kNone) return kNone;
      if (slot.hash == hash && object.begin()[static_cast<std::ptrdiff_t>(slot.place)].first == key) return slot.place;
    }
  }

  void add(std::size_t hash, std::size_t place) {
    if ((used_ + 1) * 2 > slots_.size()) grow();
    put(hash, place);
    ++used_;
  }

 private:
  struct Slot {
    std::size_t hash = 0;
    std::size_t place = kNone;
  };

  void put(std::size_t hash, std::size_t place) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].place != kNone) i = (i + 1) & mask;
    slots_[i] = Slot{hash, place};
  }

  void grow() {
    std::vector<Slot> old = std::exchange(slots_, std::vector<Slot>(std::max<std::size_t>(64, slots_.size() * 2)));
    for (const Slot& slot : old)
      if (slot.place != kNone) put(slot.hash, slot.place);
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

class LinearJsonSax {
 public:
  LinearJsonSax(Json& root, const KeySeen& key_seen, bool throw_errors)
      : root_(root), key_seen_(key_seen), throw_errors_(throw_errors) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  // The library hands a number with a minus sign here and one without to number_unsigned, so a 0
  // here was written -0.
  bool number_integer(Json::number_integer_t v) { return v == 0 ? place(-0.0) : place(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return place(v); }
  bool number_float(Json::number_float_t v, const std::string&) { return place(v); }
  bool string(Json::string_t& v) { return place(std::move(v)); }
  bool binary(Json::binary_t& v) { return place(Json::binary(std::move(v))); }
  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool key(Json::string_t& k) {
    if (key_seen_) key_seen_(open_.size(), k);
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception& e) {
    if (throw_errors_) throw e;
    return false;
  }

 private:
  struct Open {
    Json* value;
    std::unique_ptr<KeyIndex> index{};  // for long objects
  };

  bool open(Json empty) {
    Json& at = place_ref(std::move(empty));
    open_.push_back(Open{&at});
    return true;
  }

  bool close() {
    open_.pop_back();
    return true;
  }

  bool place(Json value) {
    place_ref(std::move(value));
    return true;
  }

  Json& place_ref(Json value) {
    if (open_.empty()) return root_ = std::move(value);
    Open& top = open_.back();
    if (top.value->is_array()) {
      auto& array = top.value->get_ref<Json::array_t&>();
      array.push_back(std::move(value));
      return array.back();
    }
    auto& object = top.value->get_ref<Json::object_t&>();
    if (Json* old = find_key(top, object)) return *old = std::move(value);
    object.emplace_back(std::move(key_), std::move(value));
    if (top.index) top.index->add(key_hash_, object.size() - 1);
    return object.back().second;
  }

  Json* find_key(Open& top, Json::object_t& object) {
    if (!top.index) {
      for (auto& [k, v] : object)
        if (k == key_) return &v;
      if (object.size() < kScannedKeys) return nullptr;
      top.index = std::make_unique<KeyIndex>();
      for (std::size_t i = 0; i < object.size(); ++i) top.index->add(hash_of(object.begin()[i].first), i);
    }
    key_hash_ = hash_of(key_);
    const std::size_t place = top.index->find(object, key_, key_hash_);
    return place == KeyIndex::kNone ? nullptr : &object.begin()[static_cast<std::ptrdiff_t>(place)].second;
  }

  Json& root_;
  const KeySeen& key_seen_;
  bool throw_errors_;
  std::vector<Open> open_;
  std::string key_;
  std::size_t key_hash_ = 0;  // of `key_`, once an index looked it up
};

}  // namespace

Json build_json(std::string_view text, const KeySeen& key_seen) {
  Json root;
  LinearJsonSax sax(root, key_seen, /*throw_errors=*/true);
  parse_json_events(text, sax);
  return root;
}

std::optional<Json> build_json_if_valid(std::string_view text) {
  Json root;
  const KeySeen none;
  LinearJsonSax sax(root, none, /*throw_errors=*/false);
  if (!parse_json_events(text, sax)) return std::nullopt;
  return root;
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

}  // namespace zephrin::core::jsonrpc
