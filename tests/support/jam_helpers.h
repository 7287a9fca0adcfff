// Test helpers for JAM bases: the consistency check as a gtest assertion,
// one message posted through an area's table as the front end posts it, and
// the stored subfield form built by hand.
#ifndef VANTO_TESTS_JAM_HELPERS_H
#define VANTO_TESTS_JAM_HELPERS_H

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/jam/jamcheck.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/stored_bytes.h"

// Deletes messages (numbered from 1) in a base's header and index images
// the ways other programs' maintenance does: by the header's DELETED
// attribute (marked) or by the index record's offset 0xFFFFFFFF
// (unindexed); ActiveMsgs goes down by as many and ModCounter moves on.
inline void JamDeleteAsOthersDo(std::string *jhr, std::string *jdx,
                                const std::vector<uint32_t> &marked,
                                const std::vector<uint32_t> &unindexed) {
  for (uint32_t n : marked) {
    const uint32_t at = Le32(*jdx, (n - 1) * 8 + 4) + 52;
    jhr->replace(at, 4, U32(Le32(*jhr, at) | JAMATTR_DELETED));
  }
  for (uint32_t n : unindexed) jdx->replace((n - 1) * 8 + 4, 4, U32(0xFFFFFFFF));
  const uint32_t active = Le32(*jhr, 12) - static_cast<uint32_t>(marked.size() + unindexed.size());
  jhr->replace(12, 4, U32(active));
  jhr->replace(8, 4, U32(Le32(*jhr, 8) + 1));
}

// Gives base.jdx a time a second past base.jhr's, as another program's
// later change leaves them, so that an open sees the base changed.
inline void JamIndexChangedLater(const std::string &jhrPath, const std::string &jdxPath) {
  struct stat st;
  ASSERT_EQ(stat(jhrPath.c_str(), &st), 0);
  struct timespec later[2] = {st.st_atim, st.st_mtim};
  later[1].tv_sec += 1;
  ASSERT_EQ(utimensat(AT_FDCWD, jdxPath.c_str(), later, 0), 0);
}

inline ::testing::AssertionResult JamSound(const std::string &basePath) {
  ProblemList problems;
  MBCHECKRESULT r = JamCheckBase(basePath.c_str(), &problems);
  if (r == MBCHECK_SOUND) return ::testing::AssertionSuccess();
  std::string all;
  for (const auto &p : problems) all += p + "\n";
  return ::testing::AssertionFailure() << "check gave " << r << "\n" << all;
}

// Posts one message as PostText does: create, header and control, the text
// with its NUL, close. 0, or -1 with ferrolerr.
inline int JamPostOne(MSGAREA *area, const XMSG &header, const std::string &control,
                      const std::string &text) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return -1;
  const uint32_t total = static_cast<uint32_t>(text.size() + 1);
  const uint32_t controlLength = control.empty() ? 0 : static_cast<uint32_t>(control.size() + 1);
  bool written = area->ops->WriteMsg(msg, 0, &header, nullptr, 0, total, controlLength,
                                     control.empty() ? nullptr : control.c_str()) == 0 &&
                 area->ops->WriteMsg(msg, 1, nullptr, text.c_str(), total, total, 0, nullptr) == 0;
  uint16_t code = ferrolerr;
  bool closed = area->ops->CloseMsg(msg) == 0;
  if (!written) ferrolerr = code;
  return written && closed ? 0 : -1;
}

// A stored subfield: LoID, HiID 0, DatLen, the value.
inline std::string Subfield(unsigned loId, const std::string &value) {
  return U16(loId) + U16(0) + U32(static_cast<uint32_t>(value.size())) + value;
}

#endif  // VANTO_TESTS_JAM_HELPERS_H
