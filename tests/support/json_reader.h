// A strict little JSON reader for checking ferrol's --json output: it refuses
// anything that is not well-formed JSON (raw control bytes in strings, bad
// escapes, trailing text) and gives strings back as bytes, \u00XX as byte XX.
#ifndef VANTO_TESTS_JSON_READER_H
#define VANTO_TESTS_JSON_READER_H

#include <map>
#include <string>
#include <vector>

struct JsonValue {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  // bytes; a \u escape above 0xFF is kept as UTF-8
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  // The member name of an object; a null value when it is missing.
  const JsonValue &operator[](const std::string &name) const;
  bool Has(const std::string &name) const { return object.count(name) != 0; }
};

// Parses text as one JSON value with only white space around it. false with
// *error set (and *value unspecified) when it is not well-formed.
bool ParseJson(const std::string &text, JsonValue *value, std::string *error);

// text parsed; a test failure naming the fault (and a null value) when it
// is not well-formed.
JsonValue ParsedJson(const std::string &text);

#endif  // VANTO_TESTS_JSON_READER_H
