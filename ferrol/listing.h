// The lines of ferrol list, text or JSON, made from the library's message
// summaries and written out in large pieces.
#ifndef FERROL_TOOL_LISTING_H
#define FERROL_TOOL_LISTING_H

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "ferrol/reader.h"
#include "msgbase/msgbase.h"

// The listing gathers its lines and writes them this many bytes at a time,
// unless out is a terminal, where each line goes out as it is made.
constexpr size_t kListChunk = 64 * 1024;

// Room for one message's line of the text listing, the widest figures and
// control bytes shown in two characters included.
constexpr size_t kListLineRoom = 160;

// The summary of a message read whole.
MSGSUMMARY Summary(const MSGVIEW &view);

// The listing's lines, gathered and written out a chunk at a time: a text
// line is made where it is to go out, in one buffer that is written whole.
class Listing {
 public:
  Listing(std::FILE *out, bool json, size_t chunk);

  // Text that goes out as it is, after what is pending (the heading).
  void Append(std::string_view text);
  // One message's line, or its JSON entry.
  void Add(const MSGSUMMARY &m);
  // What is listed so far goes out, so that on a terminal an error stands
  // where the message would have.
  void Flush();
  // The end of the listing (JSON's closing brackets), and all of it out.
  void End();

 private:
  std::FILE *out_;
  bool json_;
  size_t chunk_;
  size_t room_;                      // a chunk and one more line
  std::unique_ptr<char[]> pending_;  // lines not yet written
  size_t used_ = 0;
  bool first_ = true;
  std::string entry_;  // a JSON entry as it is made
};

#endif  // FERROL_TOOL_LISTING_H
