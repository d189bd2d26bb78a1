/*
 * Writes JSON straight to a stream as the calls arrive, keeping only a stack of open levels and a
 * flag for a key that awaits its value. beforeValue runs ahead of each key, value and opening
 * bracket and places the comma and the indent, so calls must come in document order, with each
 * begin matched by its end.
 */
#include "cli/json_writer.h"

#include <cmath>
#include <cstdio>
#include <ostream>

#include "cli/value_text.h"

namespace qym::cli {

std::string jsonEscape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
          out += escaped;
        } else {
          out.push_back(c);
        }
    }
  }
  return out;
}

JsonWriter::~JsonWriter() {
  // A document left half written, with a level still open, gets no line end.
  if (levels_.empty()) out_ << '\n';
}

void JsonWriter::newline() {
  out_ << '\n' << std::string(levels_.size() * 2, ' ');
}

void JsonWriter::beforeValue() {
  // The key has already written the comma and indent, so its value stays on that line; clearing
  // the flag lets the next key start a new one.
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  if (!level.empty) out_ << ',';
  level.empty = false;
  newline();
}

JsonWriter& JsonWriter::beginObject() {
  beforeValue();
  out_ << '{';
  levels_.push_back({true});
  return *this;
}

JsonWriter& JsonWriter::endObject() {
  // The level is popped before newline() so that the bracket lines up with the line that opened
  // it; an empty object stays {}.
  const bool wasEmpty = levels_.back().empty;
  levels_.pop_back();
  if (!wasEmpty) newline();
  out_ << '}';
  return *this;
}

JsonWriter& JsonWriter::beginArray() {
  beforeValue();
  out_ << '[';
  levels_.push_back({false});
  return *this;
}

JsonWriter& JsonWriter::endArray() {
  const bool wasEmpty = levels_.back().empty;
  levels_.pop_back();
  if (!wasEmpty) newline();
  out_ << ']';
  return *this;
}

JsonWriter& JsonWriter::key(std::string_view name) {
  beforeValue();
  out_ << '"' << jsonEscape(name) << "\": ";
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::value(std::string_view text) {
  beforeValue();
  out_ << '"' << jsonEscape(text) << '"';
  return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
  beforeValue();
  out_ << (flag ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::value(std::int64_t number) {
  beforeValue();
  out_ << number;
  return *this;
}

JsonWriter& JsonWriter::value(double number) {
  if (!std::isfinite(number)) return value(std::string_view(formatDouble(number)));
  beforeValue();
  out_ << formatDouble(number);
  return *this;
}

JsonWriter& JsonWriter::null() {
  beforeValue();
  out_ << "null";
  return *this;
}

}  // namespace qym::cli
