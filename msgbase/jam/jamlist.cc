// Listing a read-only JAM base: each message's summary taken straight from
// the area's windows (jamwindow.cc), with no message handle, its header
// checked as opening the message checks it (JamCheckedHeaderAt).
#include <cstdlib>
#include <cstring>

#include "msgbase/jam/jam.h"
#include "msgbase/jam/jamdriver.h"

namespace {

// The stamps of a listing's dates: the date part is worked out once per
// day, as messages come in runs of the same day.
class StampMaker {
 public:
  DOSSTAMP Make(uint32_t seconds) {
    const uint32_t day = seconds / 86400;
    if (day == 0) return JamSecondsToStamp(seconds);  // the day 0 stands alone
    if (day != day_) {
      day_ = day;
      date_ = JamSecondsToStamp(day * 86400).date;
    }
    const uint32_t inDay = seconds % 86400;
    DOSSTAMP stamp;
    stamp.date = date_;
    stamp.time =
        static_cast<uint16_t>((inDay / 3600) << 11 | (inDay / 60 % 60) << 5 | (inDay % 60) / 2);
    return stamp;
  }

 private:
  uint32_t day_ = 0;
  uint16_t date_ = 0;
};

void Failed(uint32_t number, MSGSUMMARY *s) {
  const uint16_t error = ferrolerr;
  std::memset(s, 0, sizeof *s);
  s->number = number;
  s->error = error;
}

// The summary of message number into *s; false, with s untouched, for a
// number whose message is deleted (JamNamesMessage false), which the
// listing passes over. The header is read once for both: its check fails
// with MBERR_NOTFOUND for a deleted message alone.
bool Summarize(MSGAREA *area, uint32_t number, const JAMINDEX &index, StampMaker &stamps,
               MSGSUMMARY *s) {
  JAMHDR hdr;
  uint32_t offset;
  const uint16_t code = ferrolerr;
  ferrolerr = MBERR_NONE;
  if (JamCheckedHeaderAt(area, number, index, &hdr, &offset) != 0) {
    const bool deleted = ferrolerr == MBERR_NOTFOUND;
    if (deleted || ferrolerr == MBERR_NONE) ferrolerr = code;
    if (deleted) return false;
    Failed(number, s);
    return true;
  }
  ferrolerr = code;
  uint8_t *owned = nullptr;
  const uint8_t *fields =
      JamFieldBytes(area, static_cast<uint64_t>(offset) + JAMHDR_SIZE, hdr.subfield_len, &owned);
  s->fromName[0] = s->toName[0] = s->subject[0] = '\0';
  uint32_t trailer = 0;
  const bool read =
      fields != nullptr && JamSummarizeSubfields(fields, hdr.subfield_len, s, &trailer) == 0;
  std::free(owned);
  if (!read) {
    Failed(number, s);
    return true;
  }
  s->number = s->uid = number;
  s->error = MBERR_NONE;
  s->headerFailed = 0;
  s->dateWritten = stamps.Make(hdr.date_written);
  s->textLength = hdr.txt_len + trailer;
  return true;
}

}  // namespace

bool JamListMsgs(MSGAREA *area, uint32_t from, MSGSUMMARY *list, uint32_t max, uint32_t *count) {
  if (area->ops == nullptr || area->ops->CloseArea != JamCloseArea || !JamData(area)->readOnly) {
    return false;
  }
  *count = 0;
  if (JamReadBase(area) != 0) return true;
  const JAMAREADATA *jd = JamData(area);
  const uint32_t first = jd->base.base_msg_num;
  StampMaker stamps;
  // A number is listed when its index record can be read and names a
  // message that is not deleted, as the lookup of the next uid finds it.
  for (uint64_t k = from <= first ? 0 : from - first; k < jd->indexRecords && *count < max; ++k) {
    JAMINDEX record;
    if (JamWindowIndex(area, k, &record) != 0) continue;
    if (Summarize(area, first + static_cast<uint32_t>(k), record, stamps, &list[*count])) {
      ++*count;
    }
  }
  return true;
}
