// The driver table and the entry points that choose a driver from it:
// MbOpenArea, MbValidateArea, MbAreaKind, MbBaseBeside, MbRepairArea and the
// area's notes. They sit above the drivers so that neither the core nor a
// driver includes the other; this is the one file that names the formats.
#include <cstring>

#include "msgbase/driver.h"
#include "msgbase/jam/jam.h"
#include "msgbase/msgdir/msgdir.h"
#include "msgbase/squish/squish.h"

namespace {

struct SLOT {
  uint16_t type;  // the area type bit the slot serves, whatever driver it holds
  const MBDRIVER *driver;
};

// Indexed by MBDRIVERSLOT; the built-in drivers first, Squish before JAM
// (an area type with both bits is a Squish base), then registered ones.
SLOT slots[MBDRIVER_SLOTS] = {
    {AREA_MSGDIR, &kMsgDirDriver},
    {AREA_SQUISH, &kSquishDriver},
    {AREA_JAM, &kJamDriver},
};
constexpr int kBuiltIn = 3;

bool InRange(int slot) { return slot >= 0 && slot < MBDRIVER_SLOTS; }

}  // namespace

MBDRIVERSLOT MbDriverSlotForType(uint16_t type) {
  for (int s = MBDRIVER_MSGDIR + 1; s < MBDRIVER_SLOTS; ++s) {
    if (slots[s].type != 0 && (type & slots[s].type) != 0) return static_cast<MBDRIVERSLOT>(s);
  }
  return MBDRIVER_MSGDIR;
}

const MBDRIVER *MbDriverAt(int slot) { return InRange(slot) ? slots[slot].driver : nullptr; }

const MBDRIVER *MbDriverForType(uint16_t type) { return slots[MbDriverSlotForType(type)].driver; }

const MBDRIVER *MbDriverForArea(const MSGAREA *area) {
  return area == nullptr ? nullptr : MbDriverForType(area->kind);
}

const MBDRIVER *MbSetDriver(MBDRIVERSLOT slot, const MBDRIVER *driver) {
  if (!InRange(slot)) return nullptr;
  const MBDRIVER *old = slots[slot].driver;
  slots[slot].driver = driver;
  return old;
}

MBDRIVERSLOT MbRegisterDriver(const MBDRIVER *driver) {
  if (driver == nullptr || driver->prefix == '\0' || driver->type == 0) return MBDRIVER_NONE;
  int free = MBDRIVER_NONE;
  for (int s = 0; s < MBDRIVER_SLOTS; ++s) {
    const SLOT &slot = slots[s];
    if ((slot.type & driver->type) != 0) return MBDRIVER_NONE;
    if (slot.driver != nullptr && slot.driver->prefix == driver->prefix) return MBDRIVER_NONE;
    if (free == MBDRIVER_NONE && slot.type == 0) free = s;
  }
  if (free == MBDRIVER_NONE) return MBDRIVER_NONE;
  slots[free] = {driver->type, driver};
  return static_cast<MBDRIVERSLOT>(free);
}

void MbUnregisterDriver(MBDRIVERSLOT slot) {
  if (InRange(slot) && slot >= kBuiltIn) slots[slot] = {0, nullptr};
}

MBAREAKIND MbAreaKind(const char *name) {
  for (int s = 0; s < MBDRIVER_SLOTS; ++s) {
    const MBDRIVER *driver = slots[s].driver;
    if (driver != nullptr && driver->prefix != '\0' && name[0] == driver->prefix) {
      return {static_cast<MBDRIVERSLOT>(s), driver, slots[s].type, name + 1};
    }
  }
  return {MBDRIVER_MSGDIR, slots[MBDRIVER_MSGDIR].driver, slots[MBDRIVER_MSGDIR].type, name};
}

MSGAREA *MbOpenArea(const char *path, uint16_t mode, uint16_t type) {
  const MBDRIVER *driver = MbDriverForType(type);
  MbClearDamage();
  if (driver == nullptr || driver->OpenArea == nullptr) {
    ferrolerr = MBERR_NOTFOUND;
    return nullptr;
  }
  return driver->OpenArea(path, mode, type);
}

MSGAREA *MbOpenAreaForOne(const char *path, uint16_t type, uint32_t number) {
  const MBDRIVER *driver = MbDriverForType(type);
  MbClearDamage();
  if (driver != nullptr && number != 0) {
    if (driver->OpenForOne != nullptr) return driver->OpenForOne(path, type, number);
    if (driver->OpenArea != nullptr) return driver->OpenArea(path, AREAMODE_READONLY, type);
  }
  ferrolerr = MBERR_NOTFOUND;
  return nullptr;
}

uint16_t MbValidateArea(uint16_t type, const char *path) {
  const MBDRIVER *driver = MbDriverForType(type);
  if (driver == nullptr || driver->ValidateArea == nullptr) return 0;
  return driver->ValidateArea(path);
}

uint16_t MbBaseBeside(const char *path) {
  if (path == nullptr || path[0] == '\0' || MbValidateArea(AREA_MSGDIR, path) != 0) return 0;
  for (int s = 0; s < MBDRIVER_SLOTS; ++s) {
    const MBDRIVER *driver = slots[s].driver;
    if (driver == nullptr || driver->prefix == '\0') continue;
    if (MbValidateArea(slots[s].type, path) != 0) return slots[s].type;
  }
  return 0;
}

void MbSetDomains(MSGAREA *area, const char *origDomain, const char *destDomain) {
  const MBDRIVER *driver = MbDriverForArea(area);
  if (driver != nullptr && driver->SetDomains != nullptr) {
    driver->SetDomains(area, origDomain, destDomain);
  }
}

int MbRepairArea(MSGAREA *area) {
  if (CheckAreaHandle(area)) return -1;
  const MBDRIVER *driver = MbDriverForArea(area);
  if (driver == nullptr || driver->RepairArea == nullptr) return 0;
  return driver->RepairArea(area);
}

const char *MbAreaRepairNote(MSGAREA *area) {
  // A driver that repairs what an interrupted posting left refuses the
  // areas of other drivers itself.
  const MBDRIVER *driver = MbDriverForArea(area);
  return driver != nullptr && driver->RepairNote != nullptr ? driver->RepairNote(area) : nullptr;
}

const char *MbAreaFailureNote(MSGAREA *area) {
  // Only a driver that fails without a reason of the system's (*.MSG: no
  // message number left) has a note; it refuses other drivers' areas itself.
  const MBDRIVER *driver = MbDriverForArea(area);
  return driver != nullptr && driver->FailureNote != nullptr ? driver->FailureNote(area) : nullptr;
}

bool MbMsgDeleted(MSGAREA *area, uint32_t number) {
  const MBDRIVER *driver = MbDriverForArea(area);
  return driver != nullptr && driver->MsgDeleted != nullptr && driver->MsgDeleted(area, number);
}
