// ferrol's read side of an area: opening a *.MSG directory, a Squish base or
// a JAM base read-only through the library, the message numbers in order,
// and one message read whole (header, control information, text) into a
// MSGVIEW.
#ifndef FERROL_TOOL_READER_H
#define FERROL_TOOL_READER_H

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/driver.h"
#include "msgbase/msgbase.h"

// An area as ferrol names it: a name led by a driver's mark ("$base" a
// Squish base, "!base" a JAM base) is an area of that driver (the same rule
// as vantop's AREA:), and so is a path whose base file is there for a
// driver that reads bare names (base.jhr), or that does not exist while the
// files of a base are there (base.sqd and base.sqi); anything else is a
// *.MSG directory.
struct AREANAME {
  std::string given;                 // as on the command line
  std::string path;                  // without the mark
  const MBDRIVER *driver = nullptr;  // the driver that reads it
  uint16_t type = 0;                 // its area type bit
  bool inferred = false;             // a base named without its mark
  // A base (files named by the path), not a directory of message files.
  bool base() const { return driver != nullptr && driver->baseFile != nullptr; }
};
AREANAME ParseAreaName(const std::string &given);

// The file a report about the area names: the directory, or the base's
// file that its driver names (a Squish base's data file, a JAM base's
// header file).
std::string AreaFileName(const AREANAME &name);

// An area open for reading. The library's handle is closed by the
// destructor; the area is opened with AREAMODE_READONLY, so closing writes
// nothing.
class ReadArea {
 public:
  ReadArea() = default;
  ~ReadArea();
  ReadArea(const ReadArea &) = delete;
  ReadArea &operator=(const ReadArea &) = delete;

  // Opens name; false with *error set to "FILE: problem" when the area does
  // not exist or cannot be opened. Never creates anything.
  // With only nonzero, the area is opened to read that message alone,
  // without listing the area (MbOpenAreaForOne): its numbers, count and
  // highest number then say nothing about the rest.
  bool Open(const AREANAME &name, std::string *error, uint32_t only = 0);
  // After a failed Open: true when the files themselves could not be opened
  // (missing, not regular files, no permission, held locked by another
  // program, also when that program let go before it was asked about), false
  // when the library refused what they hold.
  bool unopenable() const { return unopenable_; }
  void Close();

  MSGAREA *area() const { return area_; }
  const AREANAME &name() const { return name_; }

  // The area's message numbers, ascending, each once. A Squish base's
  // numbers stop where its index file ends: a damaged message count cannot
  // send a reader through billions of messages that have no index record.
  std::vector<uint32_t> Numbers() const;

  // Whether number is one of Numbers(), answered without listing them: a
  // look at that number alone, so that telling why a message is not shown
  // lists the area only where the answer needs it.
  bool Holds(uint32_t number) const;

  // Messages the base's header counts beyond the end of its index file (0
  // for a sound base and for every *.MSG area).
  uint32_t Unindexed() const;

  // For a base numbered 1 to its count: the numbers Numbers() would give
  // are 1 to *last, found without listing them; false for other areas.
  bool DenseLast(uint32_t *last) const;

 private:
  uint32_t Reachable() const;

  AREANAME name_{};
  MSGAREA *area_ = nullptr;
  uint64_t indexRecords_ = 0;  // records in a counted index file at open
  bool unopenable_ = false;
};

// One message as the library reads it.
struct MSGVIEW {
  uint32_t number = 0;
  uint32_t uid = 0;
  XMSG header{};
  uint32_t textLength = 0;  // GetTextLength: bytes of text stored
  std::string control;      // the control information, without its NUL
  std::string text;         // the stored text, as many bytes as could be read
  bool locked = false;      // its file was refused as held locked by another program
};

// Reads message number of area: the header and text length always, the
// control information and the text when body is set. false with *error set
// to the problem (without a file name) when the message cannot be opened or
// its header read; a short text is no error.
bool ReadMessage(MSGAREA *area, uint32_t number, bool body, MSGVIEW *view, std::string *error);

// Whether path is longer than the area's driver takes.
bool TooLong(const AREANAME &name, const std::string &path);

// Why file cannot be opened for reading under the sharing rule ("FILE:
// problem": missing, not a regular file, no permission, held locked by
// another program), or "" when nothing is found wrong with it.
std::string DiagnoseFile(const std::string &file);

// "FILE: held locked by another program", with the process that holds it
// when it still does: for a file whose open a lock refused.
std::string HeldLocked(const std::string &file);

// Whether errno err is a lock refused because another program holds it.
bool LockRefused(int err);

// The library's last-error code in words.
const char *MbErrorText(uint16_t code);

#endif  // FERROL_TOOL_READER_H
