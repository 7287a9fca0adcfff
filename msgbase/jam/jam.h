// The JAM driver as the rest of the library sees it: the driver entry that
// MbOpenArea dispatches to, and the pause between tries for the base's lock.
#ifndef FERROL_JAM_JAM_H
#define FERROL_JAM_JAM_H

#include <cstdint>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

// The JAM row: "!path" names the base path.jhr (headers), .jdt (texts),
// .jdx (index) and .jlr (last-read); ValidateArea answers 1 when the
// header file exists.
extern const MBDRIVER kJamDriver;

// A change waits for the lock on byte 0 of base.jhr by trying it without
// waiting, JAM_LOCK_TRIES times in all with a pause of JAM_LOCK_PAUSE_MS
// between tries (30 seconds, slept through the clock table's sleep,
// msgbase/os/osclock.h), and then fails: another program may hold the byte
// for a moment, never for longer than one change.
constexpr unsigned JAM_LOCK_TRIES = 300;
constexpr unsigned JAM_LOCK_PAUSE_MS = 100;

// What a change in the JAM area repaired since it was opened (a message
// count that a killed run left short), for MbAreaRepairNote; null when
// nothing was, or when area is not a JAM area.
const char *JamRepairNote(MSGAREA *area);

// Does under the byte what the next change does before it writes
// (JamPrepareChange), and writes nothing else: a count that a stopped
// change left is repaired. 0, or -1 with ferrolerr (MBERR_BADFILE: damage
// the change would refuse); MBERR_BADHANDLE for an area of another driver.
int JamRepairArea(MSGAREA *area);

// MbListMsgs for a read-only JAM area: the summaries of its messages from
// `from` on into list, at most max, their count in *count; read through the
// area's windows with no message handle, each message checked as opening it
// would check it. false (nothing done) when area is not a read-only JAM
// area.
bool JamListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max, uint32_t *count);

// MBDRIVER::CheckMsgs for a read-only JAM area: the numbers JamListMsgs
// lists, each with whether reading it whole cannot fail; false (nothing
// done) when area is not a read-only JAM area, or one whose numbers run
// past the highest a message can have.
bool JamCheckMsgs(MSGAREA *area, uint32_t from, uint32_t *numbers, uint8_t *whole, uint32_t max,
                  uint32_t *count);

// The domains of the addresses of the messages the JAM area stores from now
// on (null or empty: none), kept up to JAM's limit; false (nothing done)
// when area is not a JAM area.
bool JamSetDomains(MSGAREA *area, const char *origDomain, const char *destDomain);

// 1 when message number of a JAM area has its index record but is deleted
// (the record cleared, or the header it names marked DELETED); 0 when it
// is a message, when the index has no record for it, and when area is not
// a JAM area. ferrolerr is left as it was.
bool JamMsgDeleted(MSGAREA *area, uint32_t number);

#endif  // FERROL_JAM_JAM_H
