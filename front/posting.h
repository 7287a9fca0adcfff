// The posting loop: the text posted once, or once per entry of the names
// list, into the open and locked area.
#ifndef VANTO_POSTING_H
#define VANTO_POSTING_H

#include "front/postconfig.h"
#include "msgbase/msgbase.h"

// Posts the text. 0 when done; in names-list mode a failure to open the list
// gives the result of OpenNamesList (LIST_NOT_FOUND, LIST_PATH_TOO_LONG).
int PostNamesList(POSTCONFIG &pc, MSGAREA *area);

#endif  // VANTO_POSTING_H
