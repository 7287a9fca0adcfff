// What every area shares, whatever its format: the area record and its own
// operation table, made and freed in one place; the read position of a
// message; and the two refusals every driver makes alike (a change to an area
// opened read-only, a close while messages are open). Each driver, and the
// dry run's stand-in area, builds on these and keeps only what is its own.
#ifndef FERROL_AREAHEAD_H
#define FERROL_AREAHEAD_H

#include <cstdint>

#include "msgbase/msgbase.h"

// A new area record, zeroed, with its own zeroed operation table: id is
// MSGAREA_ID, recordSize sizeof(MSGAREA), and isEcho set when type holds
// AREA_ECHO. The driver fills the table from its template and hangs its own
// record on driverData. Null with MBERR_NOMEM when memory is refused, with
// nothing left allocated.
MSGAREA *NewAreaHead(uint16_t type);

// Frees what NewAreaHead made; the driver has freed its own record first.
// The id is cleared before the record goes, so that a handle kept after the
// close fails CheckAreaHandle. A null area is left alone.
void FreeAreaHead(MSGAREA *area);

// The SetMsgPos and GetMsgPos slots of every driver: the read position in a
// message's text, kept in the handle. A successful call leaves ferrolerr at
// MBERR_NONE; a bad handle gives -1 (0xFFFFFFFF from AreaGetMsgPos) with
// MBERR_BADHANDLE.
int AreaSetMsgPos(MSGHANDLE *msg, uint32_t position);
uint32_t AreaGetMsgPos(MSGHANDLE *msg);

// True, with ferrolerr MBERR_WRITEFAIL, when the area refuses the change the
// caller is about to make: it was opened with AREAMODE_READONLY (readOnly),
// or the driver has its own reason to take no more changes. False, with
// ferrolerr untouched, otherwise.
bool AreaRefusesChange(bool readOnly);

// True, with ferrolerr MBERR_MSGSOPEN, while openMsgs message handles are
// still open on the area: its close is refused and the area stays open.
bool AreaRefusesClose(uint32_t openMsgs);

#endif  // FERROL_AREAHEAD_H
