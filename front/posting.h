// The posting loop: the text posted once, or once per entry of the names
// list, into the open and locked area.
#ifndef VANTO_POSTING_H
#define VANTO_POSTING_H

#include <cstddef>

#include "front/nameslist.h"
#include "front/postconfig.h"
#include "msgbase/msgbase.h"

// What PostNamesList gives besides 0 and the results of OpenNamesList
// (LIST_NOT_FOUND, LIST_PATH_TOO_LONG): a message could not be created or
// written, with the library's code in ferrolerr. What was posted before the
// failure stays in the area.
constexpr int POST_WRITE_FAILED = 100;
// The part buffer could not grow for an unsplit text ("Out of memory!"
// already printed); nothing of that posting was written.
constexpr int POST_OUT_OF_MEMORY = 101;

// What PostNamesList and PostText give when no MSGID serial can be taken
// for a part (SerialFailure says why); the part is not written.
constexpr int POST_SERIAL_FAILED = 102;

// Posts the text: once, or once per entry of the names list. The list is
// read from list_path here, or taken from preread when the run read it
// before opening the area.
int PostNamesList(POSTCONFIG &pc, MSGAREA *area, const NAMESLIST *preread = nullptr);

// Posts the text once with the current settings: 0, POST_WRITE_FAILED or
// POST_SERIAL_FAILED.
int PostText(POSTCONFIG &pc, MSGAREA *area);

// The number of parts the packing rule gives for a part size.
size_t CountParts(const POSTCONFIG &pc, size_t size);

// Fills part_buffer with the next part of whole lines; false when no line is
// left.
bool PackPart(POSTCONFIG &pc, size_t size);

// Makes part_buffer hold at least size bytes, keeping its content; false
// when the memory cannot be had.
bool EnsurePartBuffer(POSTCONFIG &pc, size_t size);

#endif  // VANTO_POSTING_H
