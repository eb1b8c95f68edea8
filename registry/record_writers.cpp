/*
 * Appends compact JSON to a string that the caller owns. The `write_json` overloads name the
 * members of a record and pass each value to `write_value`, which is chosen by type and calls
 * itself for optionals and lists of strings, or goes back to `write_json` for lists of records.
 * Key names and their order mirror the tables in the record readers.
 */
#include "registry/record_writers.h"

#include "core/json/json.h"

namespace zephrin::registry {
namespace {

void write_value(std::string& out, const std::string& text) {
  // Texts come from strict readers and are valid UTF-8; a stray byte would be replaced, not thrown on.
  out += core::json::to_text(core::json::Json(text));
}
void write_value(std::string& out, std::uint64_t n) { out += std::to_string(n); }
// A raw `const char*` would also end up here, because pointer to `bool` beats the conversion to
// `std::string`; `field` avoids this for keys by taking them as `std::string`.
void write_value(std::string& out, bool b) { out += b ? "true" : "false"; }

template <class T>
void write_value(std::string& out, const std::optional<T>& v) {
  if (v) write_value(out, *v);
  else out += "null";
}

template <class T>
void write_value(std::string& out, const std::vector<T>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<T, std::string>) write_value(out, items[i]);
    else write_json(out, items[i]);
  }
  out += ']';
}

// Declared here because `ObjectWriter::field` must find this overload, while its definition needs
// `ObjectWriter`.
void write_value(std::string& out, const FeatureMap& features);

/// One JSON object, its members written in the order of the calls.
class ObjectWriter {
 public:
  explicit ObjectWriter(std::string& out) : out_(out) {}
  // The destructor closes the object, so a temporary `ObjectWriter(out)` ends its object at the
  // semicolon. Without a `field` call no brace is open yet, and both are written.
  ~ObjectWriter() { out_ += first_ ? "{}" : "}"; }
  template <class V>
  ObjectWriter& field(const std::string& key, const V& value) {
    out_ += first_ ? '{' : ',';
    first_ = false;
    write_value(out_, key);
    out_ += ':';
    write_value(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void write_value(std::string& out, const FeatureMap& features) {
  ObjectWriter w(out);
  for (const auto& [name, entries] : features) w.field(name, entries);  // the map's order: ascending bytes
}

}  // namespace

void write_json(std::string& out, const CrateSummary& s) {
  ObjectWriter(out)
      .field("name", s.name)
      .field("newest_version", s.newest_version)
      .field("description", s.description)
      .field("downloads", s.downloads)
      .field("recent_downloads", s.recent_downloads)
      .field("documentation", s.documentation)
      .field("repository", s.repository)
      .field("homepage", s.homepage)
      .field("updated_at", s.updated_at)
      .field("exact_match", s.exact_match);
}

void write_json(std::string& out, const SearchResults& r) {
  ObjectWriter(out).field("crates", r.crates).field("total", r.total);
}

void write_json(std::string& out, const VersionInfo& v) {
  ObjectWriter(out)
      .field("num", v.num)
      .field("yanked", v.yanked)
      .field("features", v.features)
      .field("optional_deps", v.optional_deps)
      .field("rust_version", v.rust_version)
      .field("created_at", v.created_at);
}

void write_json(std::string& out, const std::vector<VersionInfo>& versions) { write_value(out, versions); }

}  // namespace zephrin::registry
