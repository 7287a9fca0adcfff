// What every driver's check shares: the last step on an area found sound,
// where each message must also read as the caller's readers read it.
#include <vector>

#include "msgbase/driver.h"

namespace {

// Messages a driver reads for the check at a time.
constexpr uint32_t kCheckBatch = 4096;

void Report(MBCHECKREADER *reader, uint32_t number, const std::string &file,
            ProblemList *problems) {
  bool held = false;
  const std::string why = reader->ReadMsg(number, true, &held);
  if (!why.empty()) problems->push_back(file + ": message " + std::to_string(number) + ": " + why);
}

// The driver's own pass through the area: every message it cannot vouch
// for is read by the caller, in the order of the numbers; false when the
// driver does not read the area so.
bool CheckInBatches(MBCHECKREADER *reader, const std::string &file, ProblemList *problems) {
  MSGAREA *area = reader->Area();
  const MBDRIVER *driver = area != nullptr ? MbDriverForArea(area) : nullptr;
  if (driver == nullptr || driver->CheckMsgs == nullptr) return false;
  std::vector<uint32_t> numbers(kCheckBatch);
  std::vector<uint8_t> whole(kCheckBatch);
  uint32_t got = 0;
  if (!driver->CheckMsgs(area, 1, numbers.data(), whole.data(), kCheckBatch, &got)) return false;
  while (got != 0) {
    for (uint32_t i = 0; i < got; ++i) {
      if (!whole[i]) Report(reader, numbers[i], file, problems);
    }
    const uint32_t last = numbers[got - 1];
    if (last == UINT32_MAX ||
        !driver->CheckMsgs(area, last + 1, numbers.data(), whole.data(), kCheckBatch, &got)) {
      break;
    }
  }
  return true;
}

}  // namespace

void MbCheckEveryMessage(MBCHECKREADER *reader, const std::string &file, ProblemList *problems) {
  if (CheckInBatches(reader, file, problems)) return;
  for (uint32_t number : reader->Numbers()) Report(reader, number, file, problems);
}
