// What every driver's check shares: the last step on an area found sound,
// where each message must also read as the caller's readers read it.
#include "msgbase/driver.h"

void MbCheckEveryMessage(MBCHECKREADER *reader, const std::string &file, ProblemList *problems) {
  for (uint32_t number : reader->Numbers()) {
    bool held = false;
    const std::string why = reader->ReadMsg(number, true, &held);
    if (!why.empty())
      problems->push_back(file + ": message " + std::to_string(number) + ": " + why);
  }
}
