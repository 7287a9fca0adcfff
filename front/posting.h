// The posting loop: the text posted once, or once per entry of the names
// list, into the open and locked area.
#ifndef VANTO_POSTING_H
#define VANTO_POSTING_H

#include <cstddef>

#include "front/postconfig.h"
#include "msgbase/msgbase.h"

// What PostNamesList gives besides 0 and the results of OpenNamesList
// (LIST_NOT_FOUND, LIST_PATH_TOO_LONG): a message could not be created or
// written, with the library's code in ferrolerr. What was posted before the
// failure stays in the area.
constexpr int POST_WRITE_FAILED = 100;

// What PostNamesList and PostText give when no MSGID serial can be taken
// for a part (SerialFailure says why); the part is not written.
constexpr int POST_SERIAL_FAILED = 101;

// Posts the text: once, or once per entry of the names list.
int PostNamesList(POSTCONFIG &pc, MSGAREA *area);

// Posts the text once with the current settings: 0, POST_WRITE_FAILED or
// POST_SERIAL_FAILED.
int PostText(POSTCONFIG &pc, MSGAREA *area);

// The number of parts the packing rule gives for a part size.
size_t CountParts(const POSTCONFIG &pc, size_t size);

// Fills part_buffer with the next part of whole lines; false when no line is
// left.
bool PackPart(POSTCONFIG &pc, size_t size);

#endif  // VANTO_POSTING_H
