// MSGID serials: the clock they come from, and serials that stay unique
// between vantop processes running at once.
#ifndef VANTO_MSGID_H
#define VANTO_MSGID_H

#include <cstdint>

// The clock the MSGID serials come from, this build's (OsSerialClock):
// calendar seconds since 1970 on Linux and DOS, hundredths of the day plus
// a weighted day count on OS/2.
uint32_t SerialClockNow();

// Waits until the serial clock shows another value and returns it. It
// sleeps until the clock's next tick (OsSleepSerialTick) and reads the
// clock again, so the wait costs no processor time.
uint32_t WaitNextSecond();

// The namespace of the claims; every vantop on a machine shares the default.
// Tests give their own so that they never meet a real run. Null or empty
// turns the guard off.
void SetSerialClaimSpace(const char *space);

// Claims the first serial at or above candidate that no other running
// process holds, and gives it. now is the serial clock's reading: claims it
// has passed are given up. A claim lasts until the clock has passed it.
uint32_t ClaimSerial(uint32_t candidate, uint32_t now);

// Waits until the serial clock has passed every serial this process claimed,
// so that no process started later can be handed one of them, then gives the
// claims up. Does not wait once the clock has been seen going back.
void WaitClaimsPassed();

#endif  // VANTO_MSGID_H
