// Formatting of stamps, addresses, attributes and untrusted bytes, and the
// split of a message text into lines and trailer.
#include "render/render.h"

#include <cstdio>
#include <cstring>

#include "msgbase/dates.h"

namespace {

const char *const kAttributeNames[16] = {
    "PRIVATE", "CRASH", "READ",   "SENT", "FILE", "FWD", "ORPHAN", "KILL",
    "LOCAL",   "HOLD",  "DIRECT", "FRQ",  "RRQ",  "CPT", "ARQ",    "URQ",
};

bool StartsWith(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool IsTearLine(std::string_view line) { return line == "---" || StartsWith(line, "--- "); }

}  // namespace

char *PutStamp(char *p, const DOSSTAMP &stamp) {
  if (stamp.date == 0 && stamp.time == 0) return p;
  const uint32_t year = 1980u + (stamp.date >> 9);
  p = PutTwoDigits(p, year / 100);
  p = PutTwoDigits(p, year);
  *p++ = '-';
  p = PutTwoDigits(p, (stamp.date >> 5) & 0x0Fu);
  *p++ = '-';
  p = PutTwoDigits(p, stamp.date & 0x1Fu);
  *p++ = ' ';
  p = PutTwoDigits(p, stamp.time >> 11);
  *p++ = ':';
  p = PutTwoDigits(p, (stamp.time >> 5) & 0x3Fu);
  *p++ = ':';
  return PutTwoDigits(p, (stamp.time & 0x1Fu) * 2);
}

std::string FormatStamp(const DOSSTAMP &stamp) {
  char text[STAMP_TEXT_SIZE];
  return std::string(text, PutStamp(text, stamp));
}

std::string FormatAddr(const FIDOADDR &addr) {
  char text[32];
  std::snprintf(text, sizeof text, "%u:%u/%u.%u", addr.zone, addr.net, addr.node, addr.point);
  return text;
}

std::string AttributeNames(uint32_t attributes) {
  std::string names;
  for (int bit = 0; bit < 16; ++bit) {
    if ((attributes & (1u << bit)) == 0) continue;
    if (!names.empty()) names += ' ';
    names += kAttributeNames[bit];
  }
  if (attributes > 0xFFFFu) {
    char high[16];
    std::snprintf(high, sizeof high, "0x%08X", attributes & 0xFFFF0000u);
    if (!names.empty()) names += ' ';
    names += high;
  }
  return names;
}

std::string_view FieldText(const char *field, size_t size) {
  return std::string_view(field, strnlen(field, size));
}

std::string Printable(std::string_view bytes) {
  std::string out;
  AppendPrintable(&out, bytes);
  return out;
}

char *PutPrintable(char *p, std::string_view bytes) {
  // Most fields hold no control byte: one look over the whole, then one copy.
  uint8_t control = 0;
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    control |= static_cast<uint8_t>((c < 0x20) | (c == 0x7F));
  }
  if (control == 0) {
    std::memcpy(p, bytes.data(), bytes.size());
    return p + bytes.size();
  }
  for (char ch : bytes) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c != 0x7F) {
      *p++ = ch;
    } else {
      *p++ = '^';
      *p++ = c == 0x7F ? '?' : static_cast<char>(c + 0x40);
    }
  }
  return p;
}

void AppendPrintable(std::string *out, std::string_view bytes) {
  // Runs without control bytes (most fields are one run) go in whole.
  size_t run = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != 0x7F) continue;
    out->append(bytes.data() + run, i - run);
    const char caret[2] = {'^', c == 0x7F ? '?' : static_cast<char>(c + 0x40)};
    out->append(caret, 2);
    run = i + 1;
  }
  out->append(bytes.data() + run, bytes.size() - run);
}

void AppendJsonString(std::string *out, std::string_view bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  out->reserve(out->size() + bytes.size() + 2);
  *out += '"';
  for (unsigned char c : bytes) {
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      *out += "\\u00";
      *out += kHex[c >> 4];
      *out += kHex[c & 0x0F];
    } else {
      *out += static_cast<char>(c);
    }
  }
  *out += '"';
}

TEXTPARTS SplitText(std::string_view text) {
  TEXTPARTS parts;
  text = text.substr(0, text.find('\0'));
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\r', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
    if (start < text.size() && text[start] == '\n') ++start;
  }

  size_t end = lines.size();
  while (end > 0 && lines[end - 1].empty()) --end;
  size_t at = end;
  while (at > 0 &&
         (StartsWith(lines[at - 1], "SEEN-BY:") || StartsWith(lines[at - 1], "\x01PATH:"))) {
    --at;
  }
  for (size_t i = at; i < end; ++i) {
    (StartsWith(lines[i], "SEEN-BY:") ? parts.seenBy : parts.path).push_back(lines[i]);
  }
  if (at > 0 && StartsWith(lines[at - 1], " * Origin:")) {
    parts.hasOrigin = true;
    parts.origin = lines[--at];
  }
  if (at > 0 && IsTearLine(lines[at - 1])) {
    parts.hasTear = true;
    parts.tear = lines[--at];
  }
  if (!parts.HasTrailer()) at = lines.size();
  lines.resize(at);
  parts.lines = std::move(lines);
  return parts;
}

std::vector<std::string> ControlItems(std::string_view control) {
  std::vector<std::string> items;
  size_t start = 0;
  if (!control.empty() && control[0] == '\x01') start = 1;
  while (start <= control.size()) {
    size_t end = control.find('\x01', start);
    if (end == std::string_view::npos) end = control.size();
    if (end > start || (start > 0 && control[start - 1] == '\x01')) {
      items.emplace_back(control.substr(start, end - start));
    }
    if (end == control.size()) break;
    start = end + 1;
  }
  return items;
}

namespace {

std::string Name(const char *field, size_t size) { return Printable(FieldText(field, size)); }

std::string Dash(const std::string &text) { return text.empty() ? "-" : text; }

}  // namespace

std::string RenderMessage(const XMSG &h, uint32_t textLength, std::string_view controlBytes,
                          std::string_view text) {
  const std::vector<std::string> control = ControlItems(controlBytes);
  const TEXTPARTS parts = SplitText(text);
  std::string replyList;
  for (uint32_t r : h.replies) {
    if (r == 0) continue;
    if (!replyList.empty()) replyList += ' ';
    replyList += std::to_string(r);
  }
  char attr[16];
  std::snprintf(attr, sizeof attr, "0x%04X", h.attributes);

  std::string s;
  s += "From:        " + Name(h.fromName, sizeof h.fromName) + ", " + FormatAddr(h.origAddr) + "\n";
  s += "To:          " + Name(h.toName, sizeof h.toName) + ", " + FormatAddr(h.destAddr) + "\n";
  s += "Subject:     " + Name(h.subject, sizeof h.subject) + "\n";
  s += "Written:     " + Dash(FormatStamp(h.dateWritten)) + "\n";
  s += "Arrived:     " + Dash(FormatStamp(h.dateArrived)) + "\n";
  // A Squish writer may leave the text empty and keep only the stamp.
  std::string dateText = Name(h.dateText, sizeof h.dateText);
  if (FieldText(h.dateText, sizeof h.dateText).empty()) {
    char fromStamp[XMSG_DATE_SIZE];
    dateText = StampToDateText(&h.dateWritten, fromStamp);
  }
  s += "Date text:   " + Dash(dateText) + "\n";
  s += "Attributes:  " + Dash(AttributeNames(h.attributes)) + " (" + attr + ")\n";
  s += "Reply to:    " + std::to_string(h.replyTo) + "\n";
  s += "Replies:     " + Dash(replyList) + "\n";
  s += "Text size:   " + std::to_string(textLength) + " bytes\n";
  s += "\nControl information (" + std::to_string(control.size()) + "):\n";
  for (const std::string &item : control) s += "  " + Printable(item) + "\n";
  s += "\nText:\n";
  for (const std::string &line : parts.lines) s += Printable(line) + "\n";
  if (parts.HasTrailer()) {
    s += "\nTrailer:\n";
    if (parts.hasTear) s += Printable(parts.tear) + "\n";
    if (parts.hasOrigin) s += Printable(parts.origin) + "\n";
    for (const std::string &line : parts.seenBy) s += Printable(line) + "\n";
    for (const std::string &line : parts.path) s += Printable(line) + "\n";
  }
  return s;
}
