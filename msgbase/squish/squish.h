// The Squish driver as the rest of the library sees it: the driver entry that
// MbOpenArea dispatches to, and the setter of the base's limits, which has no
// slot in the operation table.
#ifndef FERROL_SQUISH_SQUISH_H
#define FERROL_SQUISH_SQUISH_H

#include <cstdint>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

// The Squish row: "$path" names the base path.sqd (data) and path.sqi
// (index); ValidateArea answers 1 when both exist.
extern const MBDRIVER kSquishDriver;

// Stores the message limit, the protected count and the third limit of an
// open Squish area; -1 leaves a field unchanged. The header rule that clears
// both limits when protectedCount >= messageLimit - 1 applies at the next
// header update, which follows at once on an unlocked area. 0, or -1 with
// ferrolerr (MBERR_BADHANDLE also for an area of another driver, MBERR_NOTFOUND
// for a value out of its field's range).
int SquishSetLimits(MSGAREA *area, int64_t messageLimit, int64_t protectedCount, int32_t auxLimit);

// What the driver repaired in the base when it took the area lock (or began
// a change to an unlocked base): a run interrupted while linking a new
// message leaves a torn posting that the next locked open rolls back. One
// line of text without a newline, or null when nothing has been repaired
// since the area was opened; null for an area of another driver. The
// library never prints: the caller says it (the front end on stderr).
const char *SquishRepairNote(MSGAREA *area);

// Takes the lock of the open Squish area and gives it back, as the next
// change would (MbRepairArea): what an interrupted change left is repaired.
// 0, or -1 with ferrolerr.
int SquishRepairArea(MSGAREA *area);

#endif  // FERROL_SQUISH_SQUISH_H
