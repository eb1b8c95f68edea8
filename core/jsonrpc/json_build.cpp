#include "core/jsonrpc/json_build.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zephrin::core::jsonrpc {
namespace {

// Below this many keys a scan finds a repeated key faster than a hash table would.
constexpr std::size_t kScannedKeys = 16;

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
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index{};  // key to place, for long objects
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
    if (top.index) top.index->emplace(object.back().first, object.size() - 1);
    return object.back().second;
  }

  Json* find_key(Open& top, Json::object_t& object) {
    if (!top.index) {
      for (auto& [k, v] : object)
        if (k == key_) return &v;
      if (object.size() < kScannedKeys) return nullptr;
      top.index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
      for (std::size_t i = 0; i < object.size(); ++i) top.index->emplace(object.begin()[i].first, i);
      return nullptr;
    }
    auto found = top.index->find(key_);
    return found == top.index->end() ? nullptr : &object.begin()[found->second].second;
  }

  Json& root_;
  const KeySeen& key_seen_;
  bool throw_errors_;
  std::vector<Open> open_;
  std::string key_;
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
