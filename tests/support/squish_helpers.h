// Test helpers for Squish bases: whole-file reads and patches, little-endian
// field access at file offsets, message parts of exact sizes, one posting as
// the front end makes it, and the consistency check as a gtest assertion.
#ifndef VANTO_TESTS_SQUISH_HELPERS_H
#define VANTO_TESTS_SQUISH_HELPERS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/structrw/squishrec.h"

using Bytes = std::vector<uint8_t>;

inline Bytes ReadAll(const std::string &path) {
  Bytes bytes;
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return bytes;
  uint8_t chunk[65536];
  ssize_t n;
  while ((n = ::read(fd, chunk, sizeof chunk)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  ::close(fd);
  return bytes;
}

inline void WriteAll(const std::string &path, const Bytes &bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

inline bool FileExists(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

inline uint32_t Le32(const Bytes &b, size_t at) {
  return static_cast<uint32_t>(b.at(at)) | static_cast<uint32_t>(b.at(at + 1)) << 8 |
         static_cast<uint32_t>(b.at(at + 2)) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}

inline uint16_t Le16(const Bytes &b, size_t at) {
  return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8);
}

inline void Put32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

inline void Put16(Bytes &b, size_t at, uint16_t v) {
  b.at(at) = static_cast<uint8_t>(v);
  b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Offsets of the base header fields in the data file.
enum : size_t {
  kMessageCount = 4,
  kHighestMessage = 8,
  kProtectedCount = 12,
  kHighWaterUid = 16,
  kNextUid = 20,
  kBasePath = 24,
  kFirstMessage = 104,
  kLastMessage = 108,
  kFirstFree = 112,
  kLastFree = 116,
  kEndOffset = 120,
  kMessageLimit = 124,
  kAuxLimit = 128,
  kFrameHeaderSize = 130,
};

// Offsets inside a frame header, from the frame's offset.
enum : size_t {
  kFrameId = 0,
  kNextOffset = 4,
  kPrevOffset = 8,
  kFrameSize = 12,
  kUsedSize = 16,
  kControlSize = 20,
  kFrameKind = 24,
};

struct FrameView {
  uint32_t id, next, prev, size, used, control;
  uint16_t kind;
};

inline FrameView FrameAt(const Bytes &data, uint32_t at) {
  return {Le32(data, at + kFrameId),   Le32(data, at + kNextOffset), Le32(data, at + kPrevOffset),
          Le32(data, at + kFrameSize), Le32(data, at + kUsedSize),   Le32(data, at + kControlSize),
          Le16(data, at + kFrameKind)};
}

inline SQINDEX IndexAt(const Bytes &index, uint32_t k) {
  return {Le32(index, k * 12), Le32(index, k * 12 + 4), Le32(index, k * 12 + 8)};
}

inline XMSG MakeHeader(const char *to, const char *subject, uint32_t attributes = 0) {
  XMSG x{};
  x.attributes = attributes;
  std::strncpy(x.fromName, "Vanto Poster", sizeof x.fromName - 1);
  std::strncpy(x.toName, to, sizeof x.toName - 1);
  std::strncpy(x.subject, subject, sizeof x.subject - 1);
  x.origAddr = {2, 280, 5, 0};
  x.destAddr = {2, 280, 1, 0};
  x.dateWritten = {0x266F, 0x6000};
  x.dateArrived = {0x266F, 0x6001};
  std::memcpy(x.dateText, "15 Mar 99  12:00:00", sizeof x.dateText);
  return x;
}

// Control information of exactly k bytes (k >= 2) with its NUL; the text tag
// makes messages tell apart.
inline std::string MakeControl(uint32_t k, const std::string &tag) {
  std::string c = "\x01MSGID: 2:280/5 " + tag;
  c.resize(k - 1, 'c');
  return c;  // c.c_str() carries the NUL: k bytes in all
}

// A text of exactly t bytes with its NUL (t >= 1), CR-ended lines.
inline std::string MakeText(uint32_t t, const std::string &tag) {
  std::string text;
  while (text.size() < t - 1) text += "Text of " + tag + ".\r";
  text.resize(t - 1);
  return text;
}

// One message as the front end posts it: OpenMsg(create, 0), WriteMsg with
// header and control, WriteMsg appending the text, CloseMsg. 0, or -1 at the
// first call that fails (the handle is closed all the same).
inline int PostMessage(MSGAREA *area, const XMSG &header, const std::string &control,
                       const std::string &text) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return -1;
  uint32_t k = control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);
  uint32_t t = static_cast<uint32_t>(text.size() + 1);
  int rc = area->ops->WriteMsg(msg, 0, &header, nullptr, 0, t, k,
                               control.empty() ? nullptr : control.c_str());
  if (rc == 0) rc = area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), t, t, 0, nullptr);
  int closed = area->ops->CloseMsg(msg);
  return rc == 0 && closed == 0 ? 0 : -1;
}

// A message needing exactly need bytes (238 + k + t) with k control bytes.
inline int PostSized(MSGAREA *area, uint32_t k, uint32_t t, const std::string &tag,
                     uint32_t attributes = 0) {
  XMSG header = MakeHeader(("To " + tag).c_str(), ("Subject " + tag).c_str(), attributes);
  return PostMessage(area, header, MakeControl(k, tag), MakeText(t, tag));
}

// The consistency check as an assertion, with every problem in the message.
inline ::testing::AssertionResult BaseIsSound(const std::string &basePath) {
  ProblemList problems;
  MBCHECKRESULT result = SquishCheckBase(basePath.c_str(), &problems);
  if (result == MBCHECK_SOUND) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << basePath << " is not sound:";
  for (const std::string &p : problems) failure << "\n  " << p;
  return failure;
}

#endif  // VANTO_TESTS_SQUISH_HELPERS_H
