// The mapping of a message onto a JAM header and back: XMSG names, subject
// and addresses to and from their subfields, the control information's
// kludges to and from theirs, the SEEN-BY and PATH lines at the end of an
// echomail's text into SEENBY2D and PATH2D, the attribute bits and the dates.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "msgbase/control.h"
#include "msgbase/dates.h"
#include "msgbase/digits.h"
#include "msgbase/jam/jamdriver.h"

namespace {

// A growing byte buffer (malloc); failed stays set once an allocation failed.
// A counting one only adds up the length of what is appended.
struct Bytes {
  uint8_t *data = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool failed = false;
  bool counting = false;

  bool Reserve(size_t more) {
    if (failed) return false;
    if (capacity - length >= more) return true;
    size_t want = capacity == 0 ? 256 : capacity * 2;
    while (want - length < more) want *= 2;
    void *grown = std::realloc(data, want);
    if (grown == nullptr) {
      failed = true;
      return false;
    }
    data = static_cast<uint8_t *>(grown);
    capacity = want;
    return true;
  }
  void Append(const void *bytes, size_t n) {
    if (counting) {
      length += n;
      return;
    }
    if (n == 0 || !Reserve(n)) return;
    std::memcpy(data + length, bytes, n);
    length += n;
  }
  void AppendText(const char *text) { Append(text, std::strlen(text)); }
  void Field(uint16_t loId, const void *value, size_t n) {
    if (!Reserve(JAMSUBFIELD_HEAD_SIZE + n)) return;
    JAMSUBFIELD field{loId, 0, static_cast<uint32_t>(n), static_cast<const uint8_t *>(value)};
    uint8_t *end = write_jamsubfield(data + length, capacity - length, &field);
    length = static_cast<size_t>(end - data);
  }
  void Release() {
    std::free(data);
    data = nullptr;
    length = capacity = 0;
  }
};

struct AttrPair {
  uint32_t xmsg;
  uint32_t jam;
};

// A_CPT, A_ARQ and A_URQ have no JAM bit of the same meaning.
constexpr AttrPair kAttrMap[] = {
    {A_PRIVATE, JAMATTR_PRIVATE}, {A_CRASH, JAMATTR_CRASH},     {A_READ, JAMATTR_READ},
    {A_SENT, JAMATTR_SENT},       {A_FILE, JAMATTR_FILEATTACH}, {A_FWD, JAMATTR_INTRANSIT},
    {A_ORPHAN, JAMATTR_ORPHAN},   {A_KILL, JAMATTR_KILLSENT},   {A_LOCAL, JAMATTR_LOCAL},
    {A_HOLD, JAMATTR_HOLD},       {A_DIRECT, JAMATTR_DIRECT},   {A_FRQ, JAMATTR_FILEREQUEST},
    {A_RRQ, JAMATTR_RECEIPTREQ},
};

// The kludges that have subfields of their own: the item's text begins with
// prefix, and the subfield holds what follows it.
struct KludgeKind {
  const char *prefix;
  uint16_t loId;
};

constexpr KludgeKind kKludges[] = {
    {"MSGID: ", JAMSFLD_MSGID}, {"REPLY: ", JAMSFLD_REPLYID},   {"PID: ", JAMSFLD_PID},
    {"FLAGS ", JAMSFLD_FLAGS},  {"TZUTC: ", JAMSFLD_TZUTCINFO}, {"Via ", JAMSFLD_TRACE},
};

// Netmail address kludges: OADDRESS and DADDRESS carry what they say.
constexpr const char *kNotStored[] = {"INTL ", "FMPT ", "TOPT "};

constexpr char kSeenBy[] = "SEEN-BY: ";
constexpr char kPath[] = "\x01PATH: ";

bool StartsWith(const char *text, size_t length, const char *prefix) {
  size_t n = std::strlen(prefix);
  return length >= n && std::memcmp(text, prefix, n) == 0;
}

// "zone:net/node", with ".point" when it is not 0 and "@domain" when domain
// is not empty, NUL-terminated; out has room for four numbers of five digits,
// their separators and a domain of JAM_DOMAIN_SIZE.
void AddressText(const FIDOADDR &a, const char *domain, char *out) {
  out = PutDecimal(out, a.zone, 0, 0);
  *out++ = ':';
  out = PutDecimal(out, a.net, 0, 0);
  *out++ = '/';
  out = PutDecimal(out, a.node, 0, 0);
  if (a.point != 0) {
    *out++ = '.';
    out = PutDecimal(out, a.point, 0, 0);
  }
  if (domain != nullptr && domain[0] != '\0') {
    const size_t n = strnlen(domain, JAM_DOMAIN_SIZE - 1);
    *out++ = '@';
    std::memcpy(out, domain, n);
    out += n;
  }
  *out = '\0';
}

// A NUL-terminated field of size bytes from a subfield's value, cut to fit.
void TakeField(char *field, size_t size, const JAMSUBFIELD &f) {
  size_t n = f.dat_len < size - 1 ? f.dat_len : size - 1;
  std::memcpy(field, f.data, n);
  field[n] = '\0';
}

// A value as item text: up to its first NUL, with a 0x01 (which would end
// the item) turned into a blank.
void AppendValue(Bytes &out, const JAMSUBFIELD &f) {
  const void *nul = std::memchr(f.data, 0, f.dat_len);
  const size_t n =
      nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - f.data) : f.dat_len;
  if (out.counting) {
    out.length += n;
    return;
  }
  if (n == 0 || !out.Reserve(n)) return;
  uint8_t *to = out.data + out.length;
  std::memcpy(to, f.data, n);
  for (uint8_t *c = to; (c = static_cast<uint8_t *>(std::memchr(c, 0x01, to + n - c))) != nullptr;)
    *c++ = ' ';
  out.length += n;
}

// The address of a subfield's value into addr (zone:net/node.point, the
// parts it leaves out 0).
void TakeAddress(FIDOADDR *addr, const JAMSUBFIELD &f) {
  char text[64];
  TakeField(text, sizeof text, f);
  FIDOADDR parsed{0, 0, 0, 0};
  if (ParseFidoAddr(text, &parsed) != nullptr) *addr = parsed;
}

}  // namespace

uint32_t JamAttrFromXmsg(uint32_t attributes) {
  uint32_t out = 0;
  for (const AttrPair &p : kAttrMap) {
    if (attributes & p.xmsg) out |= p.jam;
  }
  return out;
}

uint32_t XmsgAttrFromJam(uint32_t attribute) {
  uint32_t out = 0;
  for (const AttrPair &p : kAttrMap) {
    if (attribute & p.jam) out |= p.xmsg;
  }
  return out;
}

uint32_t JamLocalSeconds(int64_t clock) {
  time_t t = static_cast<time_t>(clock);
  struct tm local;
  if (localtime_r(&t, &local) == nullptr) return static_cast<uint32_t>(clock);
  return static_cast<uint32_t>(clock + local.tm_gmtoff);
}

uint32_t JamStampSeconds(const DOSSTAMP *stamp) {
  if ((stamp->date >> 9) == 0 && (stamp->date & 0x1FF) == 0) return 0;
  struct tm t;
  StampToTm(stamp, &t);
  t.tm_isdst = 0;
  return static_cast<uint32_t>(timegm(&t));
}

DOSSTAMP JamSecondsToStamp(uint32_t seconds) {
  DOSSTAMP stamp{0, 0};
  if (seconds == 0) return stamp;
  // The civil date of a day count since 1970-01-01, worked out here rather
  // than by gmtime_r: a listing converts a date per message, and the C
  // library's conversion takes a lock and the time zone's state each time.
  const int64_t z = static_cast<int64_t>(seconds / 86400) + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t shifted = (5 * dayOfYear + 2) / 153;  // March is 0
  const int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  struct tm broken {};
  broken.tm_year = static_cast<int>(year - 1900);
  broken.tm_mon = static_cast<int>(month - 1);
  broken.tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
  const uint32_t inDay = seconds % 86400;
  broken.tm_hour = static_cast<int>(inDay / 3600);
  broken.tm_min = static_cast<int>(inDay / 60 % 60);
  broken.tm_sec = static_cast<int>(inDay % 60);
  TmToStamp(&broken, &stamp);
  return stamp;
}

size_t JamTrailerStart(const char *text, size_t length) {
  // Walk back over whole lines: PATH lines first (they come last), then
  // SEEN-BY lines; the first line of another kind ends the run.
  size_t start = length;
  bool seenByMet = false;
  while (start > 0 && text[start - 1] == '\r') {
    size_t lineStart = start - 1;
    while (lineStart > 0 && text[lineStart - 1] != '\r') --lineStart;
    const char *line = text + lineStart;
    size_t lineLength = start - 1 - lineStart;
    if (!seenByMet && StartsWith(line, lineLength, kPath)) {
      start = lineStart;
    } else if (StartsWith(line, lineLength, kSeenBy)) {
      seenByMet = true;
      start = lineStart;
    } else {
      break;
    }
  }
  return start;
}

uint8_t *JamBuildSubfields(const XMSG *xmsg, const JAMNEWFIELDS &kind, const char *control,
                           const char *text, size_t trailerStart, size_t length,
                           uint32_t *subfieldLength, uint32_t *msgidCrc, uint32_t *replyCrc) {
  Bytes out;
  char address[32 + JAM_DOMAIN_SIZE];
  *msgidCrc = *replyCrc = JAM_NO_CRC;
  AddressText(xmsg->origAddr, kind.origDomain, address);
  out.Field(JAMSFLD_OADDRESS, address, std::strlen(address));
  // Only netmail has a destination address; echomail and local mail go to
  // everyone who reads the area.
  if (kind.typeBit == JAMATTR_TYPENET) {
    AddressText(xmsg->destAddr, kind.destDomain, address);
    out.Field(JAMSFLD_DADDRESS, address, std::strlen(address));
  }
  out.Field(JAMSFLD_SENDERNAME, xmsg->fromName, strnlen(xmsg->fromName, XMSG_NAME_SIZE));
  out.Field(JAMSFLD_RECEIVERNAME, xmsg->toName, strnlen(xmsg->toName, XMSG_NAME_SIZE));
  out.Field(JAMSFLD_SUBJECT, xmsg->subject, strnlen(xmsg->subject, XMSG_SUBJECT_SIZE));

  // The control items in their order, each into its own subfield.
  const char *p = control;
  while (p != nullptr && *p == '\x01') {
    const char *item = p + 1;
    size_t n = std::strcspn(item, "\x01");
    p = item + n;
    bool dropped = false;
    for (const char *prefix : kNotStored) dropped = dropped || StartsWith(item, n, prefix);
    if (dropped) continue;
    uint16_t loId = JAMSFLD_FTSKLUDGE;
    size_t skip = 0;
    for (const KludgeKind &k : kKludges) {
      if (StartsWith(item, n, k.prefix)) {
        loId = k.loId;
        skip = std::strlen(k.prefix);
        break;
      }
    }
    const char *value = item + skip;
    size_t valueLength = n - skip;
    if (loId == JAMSFLD_MSGID) *msgidCrc = JamNameCrc(value, valueLength);
    if (loId == JAMSFLD_REPLYID) *replyCrc = JamNameCrc(value, valueLength);
    out.Field(loId, value, valueLength);
  }

  // The trailer's lines, each without its CR.
  size_t at = trailerStart;
  while (at < length) {
    size_t end = at;
    while (end < length && text[end] != '\r') ++end;
    const char *line = text + at;
    if (StartsWith(line, end - at, kSeenBy)) {
      out.Field(JAMSFLD_SEENBY2D, line + sizeof kSeenBy - 1, end - at - (sizeof kSeenBy - 1));
    } else {
      out.Field(JAMSFLD_PATH2D, line + sizeof kPath - 1, end - at - (sizeof kPath - 1));
    }
    at = end + 1;
  }

  if (out.failed) {
    out.Release();
    ferrolerr = MBERR_NOMEM;
    return nullptr;
  }
  if (out.length > JAM_MAX_SUBFIELDS) {
    out.Release();
    ferrolerr = MBERR_WRITEFAIL;
    return nullptr;
  }
  if (out.data == nullptr) out.Reserve(1);  // never hand out null for success
  *subfieldLength = static_cast<uint32_t>(out.length);
  return out.data;
}

namespace {

// Walks the length bytes of subfields: names, subject and addresses into *x
// (unless x is null), the kludges into control and the SEEN-BY and PATH
// lines into trailer. 0, or -1 when a subfield runs past the end.
int WalkSubfields(const uint8_t *fields, uint32_t length, XMSG *x, Bytes &control, Bytes &trailer) {
  const uint8_t *p = fields;
  const uint8_t *end = fields + length;
  while (p < end) {
    JAMSUBFIELD f;
    const uint8_t *next = read_jamsubfield(p, static_cast<size_t>(end - p), &f);
    if (next == nullptr) return -1;
    p = next;
    switch (f.lo_id) {
      case JAMSFLD_OADDRESS:
        if (x != nullptr) TakeAddress(&x->origAddr, f);
        break;
      case JAMSFLD_DADDRESS:
        if (x != nullptr) TakeAddress(&x->destAddr, f);
        break;
      case JAMSFLD_SENDERNAME:
        if (x != nullptr) TakeField(x->fromName, sizeof x->fromName, f);
        break;
      case JAMSFLD_RECEIVERNAME:
        if (x != nullptr) TakeField(x->toName, sizeof x->toName, f);
        break;
      case JAMSFLD_SUBJECT:
        if (x != nullptr) TakeField(x->subject, sizeof x->subject, f);
        break;
      case JAMSFLD_SEENBY2D:
        trailer.AppendText(kSeenBy);
        AppendValue(trailer, f);
        trailer.AppendText("\r");
        break;
      case JAMSFLD_PATH2D:
        trailer.AppendText(kPath);
        AppendValue(trailer, f);
        trailer.AppendText("\r");
        break;
      case JAMSFLD_FTSKLUDGE:
        control.AppendText("\x01");
        AppendValue(control, f);
        break;
      default:
        for (const KludgeKind &k : kKludges) {
          if (k.loId == f.lo_id) {
            control.AppendText("\x01");
            control.AppendText(k.prefix);
            AppendValue(control, f);
          }
        }
        break;  // attached files and binary data have no place in an XMSG
    }
  }
  if (control.length != 0) control.Append("", 1);
  return 0;
}

}  // namespace

int JamReadSubfields(const uint8_t *fields, uint32_t length, JAMMSGHANDLE *handle) {
  // Only the lengths now: a listing needs no more than the header and the
  // text's length, and the parts are made from the copy when asked for.
  Bytes control, trailer;
  control.counting = trailer.counting = true;
  if (WalkSubfields(fields, length, &handle->xmsg, control, trailer) != 0) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  if (control.length > 0xFFFFFFFFu || trailer.length > 0xFFFFFFFFu) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  uint8_t *copy = nullptr;
  if (length != 0) {
    copy = static_cast<uint8_t *>(std::malloc(length));
    if (copy == nullptr) {
      ferrolerr = MBERR_NOMEM;
      return -1;
    }
    std::memcpy(copy, fields, length);
  }
  std::free(handle->fields);
  handle->fields = copy;
  handle->fieldsLength = length;
  handle->readControlLength = static_cast<uint32_t>(control.length);
  handle->trailerLength = static_cast<uint32_t>(trailer.length);
  return 0;
}

int JamSummarizeSubfields(const uint8_t *fields, uint32_t length, MSGSUMMARY *summary,
                          uint32_t *trailerLength) {
  // The walk of WalkSubfields for the fields a listing shows: the trailer
  // is counted as it would be built, the kludges are passed over.
  const uint8_t *p = fields;
  const uint8_t *end = fields + length;
  uint64_t trailer = 0;
  while (p < end) {
    JAMSUBFIELD f;
    const uint8_t *next = read_jamsubfield(p, static_cast<size_t>(end - p), &f);
    if (next == nullptr) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    p = next;
    switch (f.lo_id) {
      case JAMSFLD_SENDERNAME:
        TakeField(summary->fromName, sizeof summary->fromName, f);
        break;
      case JAMSFLD_RECEIVERNAME:
        TakeField(summary->toName, sizeof summary->toName, f);
        break;
      case JAMSFLD_SUBJECT:
        TakeField(summary->subject, sizeof summary->subject, f);
        break;
      case JAMSFLD_SEENBY2D:
      case JAMSFLD_PATH2D: {
        // The prefix, the value up to its first NUL and a CR: sizeof counts
        // the prefix's NUL where the CR goes.
        const void *nul = std::memchr(f.data, 0, f.dat_len);
        trailer += (f.lo_id == JAMSFLD_SEENBY2D ? sizeof kSeenBy : sizeof kPath) +
                   (nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t *>(nul) - f.data)
                                   : f.dat_len);
        break;
      }
      default:
        break;
    }
  }
  if (trailer > 0xFFFFFFFFu) {
    ferrolerr = MBERR_BADFILE;
    return -1;
  }
  *trailerLength = static_cast<uint32_t>(trailer);
  return 0;
}

int JamBuildParts(JAMMSGHANDLE *handle) {
  if (handle->partsBuilt) return 0;
  Bytes control, trailer;
  // The walk cannot fail on bytes it went through once.
  WalkSubfields(handle->fields, handle->fieldsLength, nullptr, control, trailer);
  if (control.failed || trailer.failed || control.length != handle->readControlLength ||
      trailer.length != handle->trailerLength) {
    control.Release();
    trailer.Release();
    ferrolerr = MBERR_NOMEM;
    return -1;
  }
  handle->readControl = reinterpret_cast<char *>(control.data);
  handle->trailer = reinterpret_cast<char *>(trailer.data);
  handle->partsBuilt = 1;
  return 0;
}
