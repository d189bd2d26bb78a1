// A small streaming JSON writer for --json output (qymhost only writes
// JSON, it never reads it). Indented two blanks per level; keys keep the
// order in which they are written.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace qym::cli {

class JsonWriter {
 public:
  explicit JsonWriter(std::ostream& out) : out_(out) {}
  ~JsonWriter();  // ends the last line

  JsonWriter& beginObject();
  JsonWriter& endObject();
  JsonWriter& beginArray();
  JsonWriter& endArray();
  // Inside an object, every value is preceded by its key.
  JsonWriter& key(std::string_view name);
  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(const std::string& text) { return value(std::string_view(text)); }
  JsonWriter& value(bool flag);
  JsonWriter& value(std::int64_t number);
  JsonWriter& value(std::int32_t number) { return value(static_cast<std::int64_t>(number)); }
  JsonWriter& value(std::uint32_t number) { return value(static_cast<std::int64_t>(number)); }
  // Non-finite numbers have no JSON form and are written as strings
  // ("nan", "inf", "-inf").
  JsonWriter& value(double number);
  JsonWriter& null();

 private:
  void beforeValue();
  void newline();

  struct Level {
    bool isObject;
    bool empty = true;
  };
  std::ostream& out_;
  std::vector<Level> levels_;
  bool afterKey_ = false;
};

// `text` with JSON string escapes, without the quotes.
std::string jsonEscape(std::string_view text);

}  // namespace qym::cli
