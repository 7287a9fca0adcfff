// The entry points that choose a driver: MbOpenArea, MbValidateArea,
// MbBaseBeside, MbAreaRepairNote and MbAreaFailureNote. They sit above the
// drivers so that neither the core nor a driver includes the other.
#include <initializer_list>

#include "msgbase/driver.h"
#include "msgbase/jam/jam.h"
#include "msgbase/msgdir/msgdir.h"
#include "msgbase/squish/squish.h"

namespace {

// Indexed by MBDRIVERSLOT.
const MBDRIVER *drivers[3] = {&kMsgDirDriver, &kSquishDriver, &kJamDriver};

}  // namespace

MBDRIVERSLOT MbDriverSlotForType(uint16_t type) {
  if (type & AREA_SQUISH) return MBDRIVER_SQUISH;
  if (type & AREA_JAM) return MBDRIVER_JAM;
  return MBDRIVER_MSGDIR;
}

const MBDRIVER *MbSetDriver(MBDRIVERSLOT slot, const MBDRIVER *driver) {
  const MBDRIVER *old = drivers[slot];
  drivers[slot] = driver;
  return old;
}

MSGAREA *MbOpenArea(const char *path, uint16_t mode, uint16_t type) {
  const MBDRIVER *driver = drivers[MbDriverSlotForType(type)];
  MbClearDamage();
  if (driver == nullptr || driver->OpenArea == nullptr) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  return driver->OpenArea(path, mode, type);
}

uint16_t MbValidateArea(uint16_t type, const char *path) {
  const MBDRIVER *driver = drivers[MbDriverSlotForType(type)];
  if (driver == nullptr || driver->ValidateArea == nullptr) return 0;
  return driver->ValidateArea(path);
}

uint16_t MbBaseBeside(const char *path) {
  if (path == nullptr || path[0] == '\0' || MbValidateArea(AREA_MSGDIR, path) != 0) return 0;
  for (uint16_t type : {uint16_t{AREA_SQUISH}, uint16_t{AREA_JAM}}) {
    if (MbValidateArea(type, path) != 0) return type;
  }
  return 0;
}

void MbSetDomains(MSGAREA *area, const char *origDomain, const char *destDomain) {
  JamSetDomains(area, origDomain, destDomain);
}

int MbRepairArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  if (area->kind == AREA_JAM) return JamRepairArea(area);
  if (area->kind != AREA_SQUISH) return 0;
  ferrolerr = MBERR_NONE;
  if (area->ops->LockArea(area) != 0) return -1;
  return area->ops->UnlockArea(area);
}

const char *MbAreaRepairNote(MSGAREA *area) {
  // The Squish and JAM drivers repair what an interrupted posting left; each
  // refuses the areas of other drivers itself.
  if (const char *note = SquishRepairNote(area)) return note;
  return JamRepairNote(area);
}

const char *MbAreaFailureNote(MSGAREA *area) {
  // Only the *.MSG driver fails without a reason of the system's (no message
  // number left); it refuses the areas of other drivers itself.
  return MsgDirFailureNote(area);
}
