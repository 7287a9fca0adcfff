// Test helpers for JAM bases: the consistency check as a gtest assertion,
// one message posted through an area's table as the front end posts it, and
// the stored subfield form built by hand.
#ifndef VANTO_TESTS_JAM_HELPERS_H
#define VANTO_TESTS_JAM_HELPERS_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/jam/jamcheck.h"
#include "msgbase/msgbase.h"
#include "tests/support/stored_bytes.h"

inline ::testing::AssertionResult JamSound(const std::string &basePath) {
  ProblemList problems;
  JAMCHECKRESULT r = JamCheckBase(basePath.c_str(), &problems);
  if (r == JAMCHECK_SOUND) return ::testing::AssertionSuccess();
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
