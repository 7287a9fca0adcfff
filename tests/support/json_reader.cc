// The strict JSON reader of the tests: recursive descent over RFC 8259.
#include "tests/support/json_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Parses one JSON text by moving a single position, at_, forward through it. Document calls Value,
// which picks a method by the next byte; Array and Object call Value again for their contents. On
// success a method leaves at_ just behind what it consumed, and on failure false passes straight
// up through the callers. ParseJson wraps this for callers that handle errors, and ParsedJson
// turns an error into a test failure. The text is held by reference and must outlive the Reader.
class Reader {
 public:
  explicit Reader(const std::string &text) : s_(text) {}

  bool Document(JsonValue *v) {
    Space();
    if (!Value(v, 0)) return false;
    Space();
    return at_ == s_.size() || Fail("text after the value");
  }
  std::string error;

 private:
  bool Fail(const std::string &why) {
    // The first reason is kept, so a later failure cannot replace it.
    if (error.empty()) error = why + " at byte " + std::to_string(at_);
    return false;
  }
  void Space() {
    while (at_ < s_.size() &&
           (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\r' || s_[at_] == '\t')) {
      ++at_;
    }
  }
  // Does not look at what follows the word: "truex" passes here and fails in the caller, which
  // finds x where it expects the end, a comma or a bracket.
  bool Literal(const char *word) {
    std::string w(word);
    if (s_.compare(at_, w.size(), w) != 0) return Fail("bad literal");
    at_ += w.size();
    return true;
  }
  bool Value(JsonValue *v, int depth) {
    // The outermost value has depth 0, so depth 64 is still accepted and 65 is not. The limit
    // keeps deeply nested input from exhausting the stack.
    if (depth > 64) return Fail("nested too deep");
    if (at_ >= s_.size()) return Fail("value missing");
    char c = s_[at_];
    if (c == '{') return Object(v, depth);
    if (c == '[') return Array(v, depth);
    if (c == '"') {
      v->kind = JsonValue::kString;
      return String(&v->string);
    }
    if (c == 't' || c == 'f') {
      v->kind = JsonValue::kBool;
      v->boolean = c == 't';
      return Literal(c == 't' ? "true" : "false");
    }
    if (c == 'n') {
      v->kind = JsonValue::kNull;
      return Literal("null");
    }
    // Any other byte ends up here and, unless it starts a number, is reported as "bad number".
    return Number(v);
  }
  bool Number(JsonValue *v) {
    size_t start = at_;
    if (at_ < s_.size() && s_[at_] == '-') ++at_;
    if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
      return Fail("bad number");
    // Refuses 012 and -01, while 0 and 0.5 pass.
    if (s_[at_] == '0' && at_ + 1 < s_.size() && isdigit(static_cast<unsigned char>(s_[at_ + 1]))) {
      return Fail("leading zero");
    }
    while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    if (at_ < s_.size() && s_[at_] == '.') {
      ++at_;
      if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
        return Fail("bad fraction");
      while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
      ++at_;
      if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
      if (at_ >= s_.size() || !isdigit(static_cast<unsigned char>(s_[at_])))
        return Fail("bad exponent");
      while (at_ < s_.size() && isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
    }
    v->kind = JsonValue::kNumber;
    // strtod alone would be too lenient, accepting forms such as "inf" or hexadecimal, so it gets
    // just the characters checked above.
    v->number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
    return true;
  }
  int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  // Appends to *out without clearing it, so callers pass an empty string. at_ must stand on the
  // opening quote.
  bool String(std::string *out) {
    ++at_;  // the opening quote
    for (;;) {
      if (at_ >= s_.size()) return Fail("string not closed");
      // Unsigned, so that bytes from 0x80 up do not turn negative and fail the control byte test.
      unsigned char c = static_cast<unsigned char>(s_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return Fail("raw control byte in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) return Fail("escape cut off");
      char e = s_[at_++];
      switch (e) {
        case '"':
          *out += '"';
          break;
        case '\\':
          *out += '\\';
          break;
        case '/':
          *out += '/';
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          // Makes sure of four more bytes, so the loop below can read them without a check of its
          // own.
          if (at_ + 4 > s_.size()) return Fail("\\u cut off");
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            int h = Hex(s_[at_++]);
            if (h < 0) return Fail("bad \\u digit");
            code = code * 16 + static_cast<unsigned>(h);
          }
          if (code <= 0xFF) {
            *out += static_cast<char>(code);
          } else {  // not produced by ferrol; kept as UTF-8 for completeness
            // Two bytes below 0x800, otherwise three: 0x416 gives D0 96, and 0x20AC gives E2 82
            // AC.
            if (code < 0x800) {
              *out += static_cast<char>(0xC0 | (code >> 6));
            } else {
              *out += static_cast<char>(0xE0 | (code >> 12));
              *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            }
            *out += static_cast<char>(0x80 | (code & 0x3F));
          }
          break;
        }
        default:
          return Fail("bad escape");
      }
    }
  }
  bool Array(JsonValue *v, int depth) {
    v->kind = JsonValue::kArray;
    ++at_;
    Space();
    // The empty array is settled before the loop, so a value is required after each comma and [1,]
    // fails.
    if (at_ < s_.size() && s_[at_] == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      JsonValue item;
      Space();
      if (!Value(&item, depth + 1)) return false;
      v->array.push_back(std::move(item));
      Space();
      if (at_ >= s_.size()) return Fail("array not closed");
      if (s_[at_] == ']') {
        ++at_;
        return true;
      }
      if (s_[at_++] != ',') return Fail("comma expected");
    }
  }
  bool Object(JsonValue *v, int depth) {
    v->kind = JsonValue::kObject;
    ++at_;
    Space();
    if (at_ < s_.size() && s_[at_] == '}') {
      ++at_;
      return true;
    }
    for (;;) {
      Space();
      if (at_ >= s_.size() || s_[at_] != '"') return Fail("member name expected");
      std::string name;
      if (!String(&name)) return false;
      if (v->object.count(name)) return Fail("member named twice: " + name);
      Space();
      if (at_ >= s_.size() || s_[at_++] != ':') return Fail("colon expected");
      Space();
      JsonValue item;
      if (!Value(&item, depth + 1)) return false;
      v->object[name] = std::move(item);
      Space();
      if (at_ >= s_.size()) return Fail("object not closed");
      if (s_[at_] == '}') {
        ++at_;
        return true;
      }
      if (s_[at_++] != ',') return Fail("comma expected");
    }
  }

  const std::string &s_;
  size_t at_ = 0;
};

}  // namespace

// A missing name gives a shared default value and adds nothing to the object, so lookups can be
// chained without checks between them. The static keeps the returned reference valid.
const JsonValue &JsonValue::operator[](const std::string &name) const {
  static const JsonValue kMissing;
  auto it = object.find(name);
  return it == object.end() ? kMissing : it->second;
}

// On failure *value may hold the part parsed before the error; *error is written in that case
// alone.
bool ParseJson(const std::string &text, JsonValue *value, std::string *error) {
  *value = JsonValue{};
  Reader reader(text);
  if (reader.Document(value)) return true;
  *error = reader.error;
  return false;
}

JsonValue ParsedJson(const std::string &text) {
  JsonValue v;
  std::string error;
  // Not fatal: after a parse error the test goes on with whatever was read.
  EXPECT_TRUE(ParseJson(text, &v, &error)) << error << "\n" << text;
  return v;
}
