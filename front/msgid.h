// MSGID serials that stay unique between vantop processes running at once.
#ifndef VANTO_MSGID_H
#define VANTO_MSGID_H

#include <cstdint>

// Where the claims are kept: one lock file per machine. Tests point it at
// their own directory; null or empty turns the guard off.
void SetSerialClaimFile(const char *path);

// Claims the first serial at or above candidate that no other running
// process holds, and gives it. Serials claimed stay held until the process
// ends.
uint32_t ClaimSerial(uint32_t candidate);

// Waits until the serial clock has passed every serial this process claimed,
// so that no later process can be handed one of them.
void WaitClaimsPassed();

#endif  // VANTO_MSGID_H
