// The values of settings: attribute letters, addresses and the notes kept
// on those that do not parse, the split size, the wait and the area path.
#include "front/settingvalues.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "front/diag.h"
#include "front/strings.h"
#include "msgbase/msgbase.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

void ApplyAttrLetters(POSTCONFIG &pc, std::string_view letters) {
  for (char c : letters) {
    switch (Lower(c)) {
      case 'c':
        pc.attr = (pc.attr | A_CRASH) & ~static_cast<uint32_t>(A_HOLD);
        break;
      case 'd':
        pc.attr |= A_DIRECT;
        break;
      case 'f':
        pc.attr |= A_FILE;
        break;
      case 'h':
        pc.attr = (pc.attr | A_HOLD) & ~static_cast<uint32_t>(A_CRASH);
        break;
      case 'k':
        pc.attr |= A_KILL;
        break;
      case 'l':
        pc.attr &= ~static_cast<uint32_t>(A_LOCAL);
        break;
      case 'p':
        pc.attr |= A_PRIVATE;
        break;
      case 'r':
        pc.attr |= A_FRQ;
        break;
      case 'u':
        pc.attr |= A_URQ;
        break;
      default:
        break;
    }
  }
}

std::string UnknownAttrLetters(std::string_view letters) {
  std::string unknown;
  for (char c : letters) {
    if (std::strchr("cdfhklpru", Lower(c)) == nullptr || c == '\0') unknown += c;
  }
  return unknown;
}

void ParseAddress(const POSTCONFIG &pc, std::string_view text, DOMAINADDR &out) {
  DOMAINADDR a{};
  size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    a.zone = DecimalModulo16(text);
    text.remove_prefix(colon + 1);
  } else {
    a.zone = pc.primary_addr.zone;
  }
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    a.net = DecimalModulo16(text);
    text.remove_prefix(slash + 1);
  } else {
    a.net = pc.primary_addr.net;
  }
  a.node = DecimalModulo16(text);
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    text.remove_prefix(dot + 1);
    a.point = DecimalModulo16(text);
  }
  size_t at = text.find('@');
  if (at != std::string_view::npos) CopyField(a.domain, text.substr(at + 1));
  out = a;
}

bool AddressTextValid(std::string_view text) {
  text = text.substr(0, text.find('@'));  // the domain is any text
  // Reads a number of digits at the front of text, at most 65535.
  auto number = [&text]() {
    size_t n = 0;
    uint32_t value = 0;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
      value = value * 10 + static_cast<uint32_t>(text[n] - '0');
      if (value > 0xFFFF) return false;
      ++n;
    }
    text.remove_prefix(n);
    return n > 0;
  };
  auto separator = [&text](char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
  };
  if (text.find(':') != std::string_view::npos && !(number() && separator(':'))) return false;
  if (text.find('/') != std::string_view::npos && !(number() && separator('/'))) return false;
  if (!number()) return false;
  if (separator('.') && !number()) return false;
  return text.empty();
}

bool OriginAddressValid(std::string_view text, const DOMAINADDR &parsed) {
  return AddressTextValid(text) && (parsed.net != 0 || parsed.node != 0);
}

void NoteAddress(char (&note)[ADDRESS_NOTE_SIZE], std::string_view text, const std::string &place,
                 bool valid) {
  if (valid) {
    note[0] = '\0';
    return;
  }
  constexpr size_t kShown = 71;  // a longer text is shown cut, with "..."
  std::string shown = EscapeBytes(text.substr(0, kShown));
  if (text.size() > kShown) shown += "...";
  std::snprintf(note, sizeof note, "\"%s\"%s%s%s", shown.c_str(), place.empty() ? "" : " (",
                place.c_str(), place.empty() ? "" : ")");
}

int SplitValue(std::string_view text) {
  int32_t kb = DecimalValue(text);
  return kb < 0 || kb > 16 ? 12 : static_cast<int>(kb);
}

int WaitValue(std::string_view text) {
  constexpr int32_t kDay = 24 * 60 * 60;
  int32_t seconds = DecimalValue(text);
  return seconds < 0 ? 0 : seconds > kDay ? kDay : static_cast<int>(seconds);
}

void StoreAreaPath(POSTCONFIG &pc, std::string_view value, size_t limit) {
  while (!value.empty() && value.back() == '\\') value.remove_suffix(1);
  StorePath(pc.area_path, sizeof pc.area_path, pc.area_path_too_long, value, limit);
}

void AddEchoTags(std::vector<std::string> &tags, std::string_view text) {
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view tag = text.substr(0, comma);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (!tag.empty()) tags.emplace_back(tag);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
}
