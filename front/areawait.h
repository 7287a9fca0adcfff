// Opening and locking the area, and waiting for it while another program
// holds it: the open and the area lock are tried again, with a sleep
// between tries, until they succeed or the run's WAIT: time is up. Works
// through MbOpenArea and the area's LockArea, so for every format.
#ifndef VANTO_AREAWAIT_H
#define VANTO_AREAWAIT_H

#include <cstdint>

#include "front/postconfig.h"
#include "msgbase/msgbase.h"

// How long one sleep between tries lasts (the clock table's sleep,
// msgbase/os/osclock.h).
constexpr unsigned AREA_RETRY_MS = 250;

// Opens path with type and locks it. Without wait_seconds this is one open
// and one LockArea, whose refusal is no failure (the driver then locks
// around each change); *locked says whether the lock was had. With it, a refused open
// (the area held by another program) or lock is tried again until the time
// is up; a line on standard error says what it waits for. Null when the
// area could not be had, with ferrolerr set and *err the errno of the last
// try.
MSGAREA *OpenAndLockArea(const POSTCONFIG &pc, const char *path, uint16_t type, int *err,
                         bool *locked);

#endif  // VANTO_AREAWAIT_H
