// The check's verdict on a base whose problems are those of an interrupted
// change: a posting killed part way, which the next writer repairs by
// design before it writes (a torn Squish posting or deletion, a JAM message
// count left short).
#ifndef FERROL_TOOL_INTERRUPTED_H
#define FERROL_TOOL_INTERRUPTED_H

#include <string>

#include "ferrol/reader.h"

// true when the next writer's repair, made on a copy of the base, leaves
// it sound: *note then says what that repair does. false for a *.MSG area,
// a base the repair would refuse or leave with problems, or a copy that
// could not be made. The area itself is only read.
bool RepairedByNextWriter(const AREANAME &name, std::string *note);

#endif  // FERROL_TOOL_INTERRUPTED_H
