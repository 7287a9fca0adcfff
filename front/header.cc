// Header, control information and trailer of every posted part.
#include "front/header.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "front/msgid.h"
#include "front/strings.h"
#include "msgbase/dates.h"
#include "msgbase/os/os.h"

namespace {

FIDOADDR ToFido(const DOMAINADDR &a) { return FIDOADDR{a.zone, a.net, a.node, a.point}; }

struct tm LocalTime(time_t t) {
  struct tm out;
  if (localtime_r(&t, &out) == nullptr) std::memset(&out, 0, sizeof out);
  return out;
}

// The address text with its domain cut to at most domain_max characters.
const char *FormatAddressCut(const DOMAINADDR &a, size_t domain_max) {
  static char text[24 + DOMAIN_SIZE + 1];
  char point[8] = "";
  if (a.point != 0) std::snprintf(point, sizeof point, ".%u", a.point);
  size_t dlen = strnlen(a.domain, DOMAIN_SIZE - 1);
  if (dlen > domain_max) dlen = domain_max;
  if (dlen == 0) {
    std::snprintf(text, sizeof text, "%u:%u/%u%s", a.zone, a.net, a.node, point);
  } else {
    std::snprintf(text, sizeof text, "%u:%u/%u%s@%.*s", a.zone, a.net, a.node, point,
                  static_cast<int>(dlen), a.domain);
  }
  return text;
}

// Appends src to dst (holding *len characters) when it fits within max.
void Append(char *dst, size_t *len, size_t max, const char *src) {
  size_t n = std::strlen(src);
  if (*len + n > max) n = max - *len;
  std::memcpy(dst + *len, src, n);
  *len += n;
  dst[*len] = '\0';
}

}  // namespace

const char *FormatAddress(const DOMAINADDR &a) { return FormatAddressCut(a, DOMAIN_SIZE - 1); }

void FillHeader(const POSTCONFIG &pc, XMSG *h, int part, int parts) {
  std::memset(h, 0, sizeof *h);
  h->attributes = pc.attr;
  h->origAddr = ToFido(pc.origin_addr);
  h->destAddr = ToFido(pc.msg_kind == MATRIX ? pc.dest_addr : pc.origin_addr);
  CopyField(h->toName, sizeof h->toName, pc.to_name);
  CopyField(h->fromName, sizeof h->fromName, pc.from_name);
  if (parts < 2) {
    CopyField(h->subject, sizeof h->subject, pc.subject);
  } else {
    // The prefix, then as much of the configured subject as the field holds.
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "[%d of %d] ", part, parts);
    size_t len = 0;
    h->subject[0] = '\0';
    Append(h->subject, &len, sizeof h->subject - 1, prefix);
    Append(h->subject, &len, sizeof h->subject - 1, pc.subject);
  }
  struct tm t = LocalTime(pc.posting_time);
  TmToStamp(&t, &h->dateWritten);
  h->dateArrived = h->dateWritten;
}

// The serial clock as a part reads it: paced, each part waits for the
// clock's next second; without pacing (PACE: none) the serial file alone
// keeps serials apart, and the clock is read as it stands.
uint32_t PacedSerialClock(const POSTCONFIG &pc) {
  return pc.pace_none ? SerialClockNow() : WaitNextSecond();
}

void StartPosting(POSTCONFIG &pc) {
  pc.posting_time = MbClockNow();
  pc.msgid_serial = PacedSerialClock(pc);
  // Paced, every posting starts in a second of its own and seeds from it;
  // unpaced, postings share seconds, and the split ids go on from the first
  // seed instead of starting over.
  static bool seeded = false;
  if (!pc.pace_none || !seeded) std::srand(pc.msgid_serial);
  seeded = true;
  pc.split_id = static_cast<unsigned>(std::rand());
}

bool BuildControlInfo(POSTCONFIG &pc, char *c, uint32_t *length, int part, int parts) {
  *length = 0;
  c[0] = '\0';
  uint32_t s = PacedSerialClock(pc);
  if (s > pc.msgid_serial) pc.msgid_serial = s;
  if (!TakeSerial(pc.msgid_serial, s, &pc.msgid_serial)) return false;

  // Every kludge but the MSGID first, so that the MSGID's address can be
  // measured against the room they leave.
  char rest[CONTROL_MAX + 1];
  size_t rest_len = 0;
  rest[0] = '\0';
  char item[CONTROL_MAX + 1];
  if (pc.msg_kind == CONFERENCE || pc.msg_kind == MATRIX) {
    std::snprintf(item, sizeof item, "\x01PID: Vanto/%s %s", OsPlatformTag(), "1.22");
    Append(rest, &rest_len, CONTROL_MAX, item);
  }
  std::snprintf(item, sizeof item,
                "\x01"
                "CHRS: %s %d",
                pc.charset, CharsetLevel(pc.charset));
  Append(rest, &rest_len, CONTROL_MAX, item);
  if (pc.tzutc) {
    struct tm t = LocalTime(pc.posting_time);
    char offset[16];
    TzutcText(t, offset, sizeof offset);
    std::snprintf(item, sizeof item, "\x01TZUTC: %s", offset);
    Append(rest, &rest_len, CONTROL_MAX, item);
  }
  if (parts > 1) {
    struct tm t = LocalTime(pc.posting_time);
    char netnode[32];
    std::snprintf(netnode, sizeof netnode, "@%u/%u", pc.origin_addr.net, pc.origin_addr.node);
    netnode[12] = '\0';
    std::snprintf(item, sizeof item,
                  "\x01SPLIT: %02u %s %02u %02u:%02u:%02u %-12s %05u %02u/%02u +++++++++++",
                  static_cast<unsigned>(t.tm_mday), months_ab[(t.tm_mon % 12 + 12) % 12],
                  static_cast<unsigned>((t.tm_year % 100 + 100) % 100),
                  static_cast<unsigned>(t.tm_hour), static_cast<unsigned>(t.tm_min),
                  static_cast<unsigned>(t.tm_sec), netnode, pc.split_id,
                  static_cast<unsigned>(part), static_cast<unsigned>(parts));
    Append(rest, &rest_len, CONTROL_MAX, item);
  }

  // "\x01MSGID: " + address + " " + 8 digits: a long domain gives way first.
  const size_t fixed = 8 + 1 + 8;
  const char *addr = FormatAddressCut(pc.origin_addr, DOMAIN_SIZE - 1);
  size_t addr_len = std::strlen(addr);
  if (fixed + addr_len + rest_len > CONTROL_MAX) {
    size_t room = CONTROL_MAX - rest_len - fixed;
    size_t bare = std::strlen(FormatAddressCut(pc.origin_addr, 0));
    size_t domain_room = room > bare + 1 ? room - bare - 1 : 0;
    addr = FormatAddressCut(pc.origin_addr, domain_room);
  }
  std::snprintf(item, sizeof item, "\x01MSGID: %s %08lx", addr,
                static_cast<unsigned long>(pc.msgid_serial));
  size_t len = 0;
  c[0] = '\0';
  Append(c, &len, CONTROL_MAX, item);
  Append(c, &len, CONTROL_MAX, rest);
  *length = static_cast<uint32_t>(std::strlen(c) + 1);
  pc.msgid_serial += 1;
  return true;
}

void BuildTrailer(const POSTCONFIG &pc, char *t) {
  t[0] = '\0';
  if (pc.msg_kind != ECHOMAIL && pc.msg_kind != LOCAL) return;
  size_t len = 0;
  char tear[TEARLINE_SIZE + 8];
  if (pc.tearline[0] != '\0') {
    std::snprintf(tear, sizeof tear, "\r--- %s\r", pc.tearline);
  } else {
    std::snprintf(tear, sizeof tear, "\r--- Vanto/%s v1.22\r", OsPlatformTag());
  }
  Append(t, &len, TRAILER_MAX, tear);
  if (pc.msg_kind == LOCAL) return;

  // The origin line holds at most 127 characters; a long domain is cut so
  // that the line keeps its closing parenthesis and CR.
  char line[ORIGIN_LINE_MAX + 1];
  size_t domain_max = DOMAIN_SIZE - 1;
  for (;;) {
    int n = std::snprintf(line, sizeof line, " * Origin: %s (%s)\r", pc.origin_text,
                          FormatAddressCut(pc.origin_addr, domain_max));
    if (n >= 0 && static_cast<size_t>(n) <= ORIGIN_LINE_MAX) break;
    if (domain_max == 0) {
      // Cannot happen with a 59-character origin text; keep the line whole.
      line[ORIGIN_LINE_MAX - 2] = ')';
      line[ORIGIN_LINE_MAX - 1] = '\r';
      line[ORIGIN_LINE_MAX] = '\0';
      break;
    }
    size_t over = static_cast<size_t>(n) - ORIGIN_LINE_MAX;
    domain_max = over >= domain_max ? 0 : domain_max - over;
  }
  Append(t, &len, TRAILER_MAX, line);

  if (!pc.seen_by) return;
  char seen[32];
  if (pc.origin_addr.point != 0 && pc.fake_net != 0) {
    std::snprintf(seen, sizeof seen, "SEEN-BY: %u/%u\r", static_cast<unsigned>(pc.fake_net),
                  pc.origin_addr.point);
  } else {
    std::snprintf(seen, sizeof seen, "SEEN-BY: %u/%u\r", pc.origin_addr.net, pc.origin_addr.node);
  }
  Append(t, &len, TRAILER_MAX, seen);
}

int CharsetLevel(const char *charset) {
  // The 7-bit sets: ASCII and the national variants that replace some of
  // its characters.
  static const char *const kSevenBit[] = {"ASCII",   "DUTCH",   "FINNISH", "FRENCH", "CANADIAN",
                                          "GERMAN",  "ITALIAN", "NORWEIG", "PORTU",  "SPANISH",
                                          "SWEDISH", "SWISS",   "UK"};
  if (strcasecmp(charset, "UTF-8") == 0) return 4;
  for (const char *name : kSevenBit) {
    if (strcasecmp(charset, name) == 0) return 1;
  }
  return 2;
}

void TzutcText(const struct tm &local, char *text, size_t size) {
  long offset = local.tm_gmtoff / 60;  // minutes east of UTC
  bool west = offset < 0;
  // Zones lie within a day of UTC; the bound keeps the text at four digits.
  unsigned minutes = static_cast<unsigned>((west ? -offset : offset) % (24 * 60));
  std::snprintf(text, size, "%s%02u%02u", west ? "-" : "", minutes / 60, minutes % 60);
}
