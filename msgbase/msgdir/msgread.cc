// Reading a *.MSG message back: its header, the kludge lines at the start of
// its body (collected once per handle) and its text, and the lengths of both.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "msgbase/control.h"
#include "msgbase/msgdir/msgfile.h"
#include "msgbase/msgdir/msgformat.h"
#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/omsg.h"

namespace {

// Kludge lines are collected from this much of the body first, and from
// twice as much each time the run of kludge lines reaches the end of it.
constexpr size_t kControlProbe = 512;

// A reader fetches this much of a message file's start in one read: the
// header and, for most messages, the whole body, so that the read alone
// tells the file's length.
constexpr size_t kFirstRead = 4096;
static_assert(kFirstRead >= OMSG_SIZE + kControlProbe, "the first read holds the first probe");

// Length of the body behind the header, or -1 when the file cannot be
// measured.
int64_t BodyLength(MSGDIRMSG *m) {
  int64_t size = MsgFileLength(m);
  if (size < 0) return -1;
  return size > static_cast<int64_t>(OMSG_SIZE) ? size - static_cast<int64_t>(OMSG_SIZE) : 0;
}

// Collects the kludge lines at the start of the body, once per handle. A
// run of kludge lines longer than the first probe is read further until it
// ends, so the text never starts inside a kludge line. probe holds the first
// probed bytes of the body when the caller has read them already; only what
// it does not hold is read again. 1, or 0 with ferrolerr set.
int LoadControl(MSGDIRMSG *m, const char *probe = nullptr, size_t probed = 0) {
  if (m->control != nullptr) return 1;
  int64_t body = BodyLength(m);
  if (body < 0) return 0;
  const size_t limit = static_cast<size_t>(std::min<int64_t>(body, INT32_MAX));
  size_t want = std::min(limit, kControlProbe);
  for (;;) {
    size_t offset = 0;
    char *control;
    ssize_t got;
    if (probe != nullptr && probed >= want) {
      got = static_cast<ssize_t>(want);
      control = CollectBodyKludges(probe, want, &offset);
    } else {
      char *buf = static_cast<char *>(std::malloc(want == 0 ? 1 : want));
      if (buf == nullptr) {
        ferrolerr = MBERR_NOMEM;
        return 0;
      }
      got = MsgReadAt(m, static_cast<int64_t>(OMSG_SIZE), buf, want);
      if (got < 0) {
        std::free(buf);
        ferrolerr = MBERR_BADFILE;
        return 0;
      }
      control = CollectBodyKludges(buf, static_cast<size_t>(got), &offset);
      std::free(buf);
    }
    if (control == nullptr) return 0;  // MBERR_NOMEM set
    if (offset == static_cast<size_t>(got) && static_cast<size_t>(got) == want && want < limit) {
      MbFreeText(control);
      want = std::min(limit, want * 2);
      continue;
    }
    size_t length = std::strlen(control);
    m->control = control;
    m->controlLength = length == 0 ? 0 : static_cast<int32_t>(length + 1);
    m->textOffset = static_cast<uint32_t>(offset);
    return 1;
  }
}

}  // namespace

uint32_t MsgDirGetTextLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  MSGDIRMSG *m = MsgDirMsg(msg);
  if (!MsgWriteHeld(m)) return 0;
  if (!LoadControl(m)) return 0;
  int64_t body = BodyLength(m);
  if (body <= static_cast<int64_t>(m->textOffset)) return 0;
  int64_t text = std::min<int64_t>(body - static_cast<int64_t>(m->textOffset), INT32_MAX);
  m->textLength = static_cast<int32_t>(text);
  return static_cast<uint32_t>(text);
}

uint32_t MsgDirGetControlLength(MSGHANDLE *msg) {
  if (CheckMsgHandle(msg)) return 0;
  MSGDIRMSG *m = MsgDirMsg(msg);
  if (!MsgWriteHeld(m)) return 0;
  if (!LoadControl(m)) return 0;
  return static_cast<uint32_t>(m->controlLength);
}

int32_t MsgDirReadMsg(MSGHANDLE *msg, XMSG *xmsg, uint32_t offset, uint32_t textBytes, char *text,
                      uint32_t controlBytes, char *control) {
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = MsgDirMsg(msg);
  if (!MsgWriteHeld(m)) return -1;

  // The header and the start of the body come in one positional read; a
  // short read also tells the file's length, so no seek measures it.
  uint8_t head[kFirstRead];
  size_t probed = 0;
  if (xmsg != nullptr) {
    const ssize_t got = oscalls.pread(m->fd, head, sizeof head, 0);
    if (got < static_cast<ssize_t>(OMSG_SIZE)) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    if (got < static_cast<ssize_t>(sizeof head)) m->fileEnd = got;
    probed = static_cast<size_t>(got) - OMSG_SIZE;
    OMSG header;
    unpack_omsg(head, &header);
    XmsgFromOmsg(&header, xmsg, mi.defaultZone);
    BlankControlChars(xmsg->fromName, sizeof xmsg->fromName);
    BlankControlChars(xmsg->toName, sizeof xmsg->toName);
    BlankControlChars(xmsg->subject, sizeof xmsg->subject);
  }

  const bool wantsText = text != nullptr && textBytes != 0;
  const bool wantsControl = control != nullptr && controlBytes != 0;
  if ((xmsg != nullptr || wantsText || wantsControl) &&
      !LoadControl(m, xmsg != nullptr ? reinterpret_cast<const char *>(head + OMSG_SIZE) : nullptr,
                   probed)) {
    return -1;
  }
  if (xmsg != nullptr) ApplyAddressKludges(m->control, xmsg);

  if (wantsControl) {
    size_t n = std::min<size_t>(std::strlen(m->control), controlBytes - 1);
    std::memcpy(control, m->control, n);
    control[n] = '\0';
  }

  int32_t got = 0;
  if (wantsText) {
    const off_t start = static_cast<off_t>(OMSG_SIZE) + static_cast<off_t>(m->textOffset) +
                        static_cast<off_t>(offset);
    ssize_t n = MsgReadAt(m, start, text, std::min<uint32_t>(textBytes, INT32_MAX));
    if (n < 0) {
      ferrolerr = MBERR_BADFILE;
      return -1;
    }
    got = static_cast<int32_t>(n);
    msg->position = offset + static_cast<uint32_t>(got);
  }
  ferrolerr = MBERR_NONE;
  return got;
}
