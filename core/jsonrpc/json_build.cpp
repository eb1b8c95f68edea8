#include "core/jsonrpc/json_build.h"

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
  LinearJsonSax(Json& root, const KeySeen& key_seen) : root_(root), key_seen_(key_seen) {}

  bool null() { return place(nullptr); }
  bool boolean(bool v) { return place(v); }
  bool number_integer(Json::number_integer_t v) { return place(v); }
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
    throw e;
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
  std::vector<Open> open_;
  std::string key_;
};

}  // namespace

Json build_json(std::string_view text, const KeySeen& key_seen) {
  Json root;
  LinearJsonSax sax(root, key_seen);
  Json::sax_parse(text, &sax);
  return root;
}

}  // namespace zephrin::core::jsonrpc
