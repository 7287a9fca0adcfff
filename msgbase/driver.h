// The hook between the library's entry points and its format drivers: each
// driver exposes one MBDRIVER, and MbOpenArea/MbValidateArea pick one by the
// area type bits.
#ifndef FERROL_DRIVER_H
#define FERROL_DRIVER_H

#include "msgbase/msgbase.h"

struct MBDRIVER {
  const char *name;
  // Opens or creates an area; a new MSGAREA with ops filled in, or null with
  // ferrolerr set.
  MSGAREA *(*OpenArea)(const char *path, uint16_t mode, uint16_t type);
  // Nonzero when the area exists.
  uint16_t (*ValidateArea)(const char *path);
};

enum MBDRIVERSLOT { MBDRIVER_MSGDIR = 0, MBDRIVER_SQUISH = 1, MBDRIVER_JAM = 2 };

// The driver that serves an area type: AREA_SQUISH first, then AREA_JAM,
// anything else the *.MSG driver.
MBDRIVERSLOT MbDriverSlotForType(uint16_t type);

// Replaces the driver in a slot and gives back the one it held. Tests put a
// fake driver in place; a null slot has no driver and fails every open.
const MBDRIVER *MbSetDriver(MBDRIVERSLOT slot, const MBDRIVER *driver);

#endif  // FERROL_DRIVER_H
