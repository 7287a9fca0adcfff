// Dry runs (-D): a stand-in area with the operation table of a real one,
// which shows each message handed to it in the form of `ferrol show`
// instead of writing it. The posting loop runs unchanged; the real area is
// never opened, created or locked.
#ifndef VANTO_DRYRUN_H
#define VANTO_DRYRUN_H

#include "msgbase/msgbase.h"

// A stand-in area for area_path (the name its messages are shown under);
// null when memory is refused. CloseArea through its table frees it.
MSGAREA *OpenDryRunArea(const char *area_path);

#endif  // VANTO_DRYRUN_H
