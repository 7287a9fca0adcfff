// Writing a *.MSG message: the header, the address lines a netmail area
// needs, the kludge lines and the text, in as few writes as the layout
// allows: a new file's header and lines wait in the handle for its text, and
// all go out in one write. A failed write marks the handle, so the message
// is never put in place.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "msgbase/control.h"
#include "msgbase/msgdir/msgfile.h"
#include "msgbase/msgdir/msgformat.h"
#include "msgbase/structrw/omsg.h"

namespace {

// Room for the header and the longest address lines (INTL, FMPT and TOPT,
// each under 64 characters).
constexpr size_t kHeadRoom = OMSG_SIZE + 3 * 64;

// Where the address-line writer puts the lines: behind the packed header,
// so that both go to the file in one write.
struct AddrLineBuffer {
  uint8_t *out;
  size_t used;
  size_t room;
};

void CollectAddrLine(const char *line, void *context) {
  auto *buffer = static_cast<AddrLineBuffer *>(context);
  const size_t n = std::min(std::strlen(line), buffer->room - buffer->used);
  std::memcpy(buffer->out + buffer->used, line, n);
  buffer->used += n;
}

// MsgDirWriteMsg on a handle that passed its check.
int WriteContents(MSGDIRMSG *m, uint16_t append, const XMSG *xmsg, const char *text,
                  uint32_t textLength, const char *control) {
  MSGHANDLE *msg = &m->head;

  // Without memory for the kludge lines the message goes without them.
  std::unique_ptr<char, void (*)(void *)> lines(
      control != nullptr ? ControlToKludgeLines(control) : nullptr, MbFreeText);
  const size_t linesLength = lines ? std::strlen(lines.get()) : 0;
  bool linesWritten = linesLength == 0;

  if (xmsg != nullptr) {
    uint8_t head[kHeadRoom];
    OMSG header;
    OmsgFromXmsg(xmsg, &header);
    pack_omsg(head, &header);
    size_t headLength = OMSG_SIZE;
    // Address lines belong to a file this handle created; in a message that
    // was opened or read they would overwrite the body that is there.
    if (append == 0 && m->created && m->control == nullptr && m->addrLineBytes == 0 &&
        !msg->area->isEcho) {
      AddrLineBuffer buffer = {head + OMSG_SIZE, 0, sizeof head - OMSG_SIZE};
      MsgDirWriteAddrLines(xmsg, CollectAddrLine, &buffer, control);
      m->addrLineBytes = static_cast<uint16_t>(buffer.used);
      headLength += buffer.used;
    }
    const int64_t controlStart = static_cast<int64_t>(OMSG_SIZE) + m->addrLineBytes;
    if (!MsgSeekTo(m, 0)) return -1;

    // When the kludge lines follow directly, header, address lines and
    // kludge lines go out in one write.
    std::unique_ptr<uint8_t, void (*)(void *)> joined(nullptr, std::free);
    if (!linesWritten && static_cast<int64_t>(headLength) == controlStart) {
      joined.reset(static_cast<uint8_t *>(std::malloc(headLength + linesLength)));
    }
    // A new file's header with its lines and no text yet is held back
    // and goes out with the text in the same write.
    const bool holds = append == 0 && text == nullptr && m->created && m->filePos == 0 &&
                       m->fileEnd == 0 && (linesWritten || joined);
    if (holds && !joined) joined.reset(static_cast<uint8_t *>(std::malloc(headLength)));
    if (joined) {
      std::memcpy(joined.get(), head, headLength);
      if (!linesWritten) std::memcpy(joined.get() + headLength, lines.get(), linesLength);
      const size_t length = headLength + (linesWritten ? 0 : linesLength);
      linesWritten = true;
      if (holds) {
        m->held = joined.release();
        m->heldLength = static_cast<uint32_t>(length);
      } else if (!MsgWriteAll(m, joined.get(), length)) {
        return -1;
      }
    } else if (!MsgWriteAll(m, head, headLength) || !MsgSeekTo(m, controlStart)) {
      return -1;
    }
  } else if (append == 0 || control != nullptr) {
    if (!MsgSeekTo(m, static_cast<int64_t>(OMSG_SIZE) + m->addrLineBytes)) return -1;
  }

  if (!linesWritten && !MsgWriteAll(m, lines.get(), linesLength)) return -1;
  if (append != 0) {
    int64_t end = MsgFileLength(m);
    if (end < 0 || !MsgSeekTo(m, end)) return -1;
  }
  if (text != nullptr && !MsgWriteAll(m, text, textLength)) return -1;

  ferrolerr = MBERR_NONE;
  return 0;
}

// Puts the text behind the bytes the handle holds, so that both go out in
// one write; false when there is no memory to join them (nothing changed).
bool JoinHeldText(MSGDIRMSG *m, const char *text, uint32_t textLength) {
  const uint64_t length = uint64_t{m->heldLength} + textLength;
  if (length > UINT32_MAX) return false;
  auto *joined = static_cast<uint8_t *>(std::realloc(m->held, static_cast<size_t>(length)));
  if (joined == nullptr) return false;
  std::memcpy(joined + m->heldLength, text, textLength);
  m->held = joined;
  m->heldLength = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

int MsgDirWriteMsg(MSGHANDLE *msg, uint16_t append, const XMSG *xmsg, const char *text,
                   uint32_t textLength, uint32_t /*totalLength*/, uint32_t controlLength,
                   const char *control) {
  if (controlLength == 0) control = nullptr;
  if (CheckMsgHandle(msg)) return -1;
  MSGDIRMSG *m = MsgDirMsg(msg);
  if (m->held != nullptr && append != 0 && xmsg == nullptr && control == nullptr &&
      text != nullptr && JoinHeldText(m, text, textLength)) {
    if (!MsgWriteHeld(m)) return -1;  // marked failed
    ferrolerr = MBERR_NONE;
    return 0;
  }
  if (!MsgWriteHeld(m)) return -1;
  if (WriteContents(m, append, xmsg, text, textLength, control) == 0) return 0;
  // Whatever the file holds now is not the message the caller meant.
  m->failed = 1;
  return -1;
}
