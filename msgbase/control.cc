// Control information: counting and converting kludge items, collecting them
// from a message body, and the item lookups and address kludges the drivers'
// readers use. Every routine stops at its buffer's NUL or given length.
#include "msgbase/control.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr char kItemMark = '\x01';
constexpr char kAreaTag[] = "AREA:";
constexpr size_t kAreaTagLength = sizeof(kAreaTag) - 1;

bool IsLineEnd(char c) { return c == '\r' || c == '\n' || c == '\x8D'; }

bool IsItemEnd(char c) { return c == '\0' || c == kItemMark; }

// True when the item text at item (ended by 0x01 or NUL) begins with name.
bool ItemBeginsWith(const char *item, const char *name) {
  for (size_t i = 0; name[i] != '\0'; ++i) {
    if (IsItemEnd(item[i]) || item[i] != name[i]) return false;
  }
  return true;
}

// The text of the first item beginning with name, or null.
const char *FindItem(const char *control, const char *name) {
  if (control == nullptr) return nullptr;
  // From mark to mark: every message read looks for its address items.
  for (const char *p = std::strchr(control, kItemMark); p != nullptr;
       p = std::strchr(p + 1, kItemMark)) {
    if (ItemBeginsWith(p + 1, name)) return p + 1;
  }
  return nullptr;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

const char *SkipBlanks(const char *p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// A decimal number of at most 65535 at p; the position behind it, or null.
const char *ParseWord(const char *p, uint16_t *value) {
  if (!IsDigit(*p)) return nullptr;
  uint32_t v = 0;
  for (; IsDigit(*p); ++p) {
    v = v * 10 + static_cast<uint32_t>(*p - '0');
    if (v > 0xFFFF) return nullptr;
  }
  *value = static_cast<uint16_t>(v);
  return p;
}

}  // namespace

void MbFreeText(void *text) { std::free(text); }

uint16_t CountKludges(const char *buffer) {
  if (buffer == nullptr) return 0;
  uint16_t count = 0;
  for (const char *p = buffer; *p != '\0'; ++p) {
    if (*p == kItemMark && count < 0xFFFF) ++count;
  }
  return count;
}

char *ControlToKludgeLines(const char *buffer) {
  if (buffer == nullptr) buffer = "";
  // Counted here at full width: the 16-bit count saturates and would
  // undersize the output for a buffer of more than 65535 items.
  size_t items = 0;
  size_t length = 0;
  for (; buffer[length] != '\0'; ++length) {
    if (buffer[length] == kItemMark) ++items;
  }
  char *out = static_cast<char *>(std::malloc(items + length + 20));
  if (out == nullptr) return nullptr;

  char *q = out;
  const char *p = buffer;
  while (p[0] == kItemMark && p[1] != '\0') {
    ++p;
    if (std::strncmp(p, kAreaTag, kAreaTagLength) != 0) *q++ = kItemMark;
    while (!IsItemEnd(*p)) *q++ = *p++;
    *q++ = '\r';
  }
  *q = '\0';
  return out;
}

void BlankControlChars(char *field, size_t size) {
  if (field == nullptr) return;
  for (size_t i = 0; i < size && field[i] != '\0'; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    if (c < 0x20) field[i] = ' ';
  }
}

char *CollectBodyKludges(const char *body, size_t length, size_t *textOffset) {
  *textOffset = 0;
  if (body == nullptr) length = 0;
  // Every line is copied without its line end and at most one 0x01 is added
  // per "AREA:" line, which is longer than one byte: length + 1 and the NUL.
  char *out = length <= SIZE_MAX - 2 ? static_cast<char *>(std::malloc(length + 2)) : nullptr;
  if (out == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }

  char *q = out;
  size_t pos = 0;
  while (pos < length && IsLineEnd(body[pos])) ++pos;
  while (pos < length) {
    const bool marked = body[pos] == kItemMark;
    const bool area = !marked && length - pos >= kAreaTagLength &&
                      std::memcmp(body + pos, kAreaTag, kAreaTagLength) == 0;
    if (!marked && !area) break;
    if (area) *q++ = kItemMark;
    while (pos < length && body[pos] != '\0' && !IsLineEnd(body[pos])) *q++ = body[pos++];
    if (pos == length || body[pos] == '\0') {
      *textOffset = pos;
      break;
    }
    pos += (body[pos] == '\r' && pos + 1 < length && body[pos + 1] == '\n') ? 2 : 1;
    *textOffset = pos;
  }
  *q = '\0';
  return out;
}

char *GetControlItem(const char *control, const char *name) {
  const char *item = FindItem(control, name);
  if (item == nullptr) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  size_t length = 0;
  while (!IsItemEnd(item[length])) ++length;
  char *copy = static_cast<char *>(std::malloc(length + 1));
  if (copy == nullptr) {
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  std::memcpy(copy, item, length);
  copy[length] = '\0';
  return copy;
}

size_t RemoveControlItems(char *control, const char *name) {
  if (control == nullptr) return 0;
  size_t removed = 0;
  char *w = control;
  const char *r = control;
  // Bytes ahead of the first item are no item; they stay.
  while (*r != '\0' && *r != kItemMark) *w++ = *r++;
  while (*r != '\0') {
    const char *end = r + 1;
    while (!IsItemEnd(*end)) ++end;
    if (ItemBeginsWith(r + 1, name)) {
      ++removed;
    } else {
      const size_t n = static_cast<size_t>(end - r);
      std::memmove(w, r, n);
      w += n;
    }
    r = end;
  }
  *w = '\0';
  return removed;
}

const char *ParseFidoAddr(const char *text, FIDOADDR *addr) {
  if (text == nullptr) return nullptr;
  FIDOADDR a = *addr;
  uint16_t first = 0;
  const char *p = ParseWord(SkipBlanks(text), &first);
  if (p == nullptr) return nullptr;
  if (*p == ':') {
    a.zone = first;
    p = ParseWord(p + 1, &a.net);
    if (p == nullptr) return nullptr;
  } else {
    a.net = first;
  }
  if (*p != '/') return nullptr;
  p = ParseWord(p + 1, &a.node);
  if (p == nullptr) return nullptr;
  if (*p == '.' && IsDigit(p[1])) {
    p = ParseWord(p + 1, &a.point);
    if (p == nullptr) return nullptr;
  }
  *addr = a;
  return p;
}

void ApplyAddressKludges(const char *control, XMSG *header) {
  bool zoned = false;
  if (const char *intl = FindItem(control, "INTL ")) {
    FIDOADDR dest = header->destAddr;
    FIDOADDR orig = header->origAddr;
    const char *p = ParseFidoAddr(intl + 4, &dest);
    if (p != nullptr && ParseFidoAddr(p, &orig) != nullptr) {
      header->destAddr.zone = dest.zone;
      header->origAddr.zone = orig.zone;
      zoned = true;
    }
  }
  // Without an INTL line the message stays within one zone, and a MSGID
  // that names the origin's net and node with a zone tells which.
  if (const char *msgid = zoned ? nullptr : FindItem(control, "MSGID: ")) {
    FIDOADDR id{};
    const char *text = SkipBlanks(msgid + 6);
    const char *p = ParseFidoAddr(text, &id);
    const bool hasZone = p != nullptr && std::strchr(text, ':') != nullptr &&
                         std::strchr(text, ':') < p;
    if (hasZone && id.net == header->origAddr.net && id.node == header->origAddr.node) {
      header->origAddr.zone = id.zone;
      header->destAddr.zone = id.zone;
    }
  }
  uint16_t point = 0;
  if (const char *fmpt = FindItem(control, "FMPT ")) {
    if (ParseWord(SkipBlanks(fmpt + 4), &point) != nullptr) header->origAddr.point = point;
  }
  if (const char *topt = FindItem(control, "TOPT ")) {
    if (ParseWord(SkipBlanks(topt + 4), &point) != nullptr) header->destAddr.point = point;
  }
}
