// The reader and writer of the *.MSG header's stored form (layout in
// omsg.h): one local buffer of exactly 190 bytes, packed or unpacked field
// by field.
#include "msgbase/structrw/omsg.h"

#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/coding.h"

static_assert(OMSG_SIZE == 190, "the size checks below name the stored size");

uint8_t *pack_omsg(uint8_t *buf, const OMSG *record) {
  uint8_t *pbuf = buf;

  pbuf = PutBytes(pbuf, record->from_name, OMSG_NAME_SIZE);
  pbuf = PutBytes(pbuf, record->to_name, OMSG_NAME_SIZE);
  pbuf = PutBytes(pbuf, record->subject, OMSG_SUBJECT_SIZE);
  pbuf = PutBytes(pbuf, record->date_text, OMSG_DATE_SIZE);
  pbuf = PutFixed16(pbuf, record->times_read);
  pbuf = PutFixed16(pbuf, record->dest_node);
  pbuf = PutFixed16(pbuf, record->orig_node);
  pbuf = PutFixed16(pbuf, record->cost);
  pbuf = PutFixed16(pbuf, record->orig_net);
  pbuf = PutFixed16(pbuf, record->dest_net);
  pbuf = PutStamp(pbuf, record->date_written);
  pbuf = PutStamp(pbuf, record->date_arrived);
  pbuf = PutFixed16(pbuf, record->reply_to);
  pbuf = PutFixed16(pbuf, record->attr);
  pbuf = PutFixed16(pbuf, record->next_reply);

  STRUCTRW_ASSERT(pbuf - buf == 190);
  return pbuf;
}

int write_omsg(int fd, const OMSG *record) {
  uint8_t buf[OMSG_SIZE];
  pack_omsg(buf, record);
  return oscalls.write(fd, buf, OMSG_SIZE) == static_cast<ssize_t>(OMSG_SIZE) ? 1 : 0;
}

const uint8_t *unpack_omsg(const uint8_t *buf, OMSG *record) {
  const uint8_t *pbuf = buf;
  pbuf = GetBytes(pbuf, record->from_name, OMSG_NAME_SIZE);
  pbuf = GetBytes(pbuf, record->to_name, OMSG_NAME_SIZE);
  pbuf = GetBytes(pbuf, record->subject, OMSG_SUBJECT_SIZE);
  pbuf = GetBytes(pbuf, record->date_text, OMSG_DATE_SIZE);
  pbuf = GetFixed16(pbuf, &record->times_read);
  pbuf = GetFixed16(pbuf, &record->dest_node);
  pbuf = GetFixed16(pbuf, &record->orig_node);
  pbuf = GetFixed16(pbuf, &record->cost);
  pbuf = GetFixed16(pbuf, &record->orig_net);
  pbuf = GetFixed16(pbuf, &record->dest_net);
  pbuf = GetStamp(pbuf, &record->date_written);
  pbuf = GetStamp(pbuf, &record->date_arrived);
  pbuf = GetFixed16(pbuf, &record->reply_to);
  pbuf = GetFixed16(pbuf, &record->attr);
  pbuf = GetFixed16(pbuf, &record->next_reply);

  STRUCTRW_ASSERT(pbuf - buf == 190);
  return pbuf;
}

int read_omsg(int fd, OMSG *record) {
  uint8_t buf[OMSG_SIZE];
  if (oscalls.read(fd, buf, OMSG_SIZE) != static_cast<ssize_t>(OMSG_SIZE)) return 0;
  unpack_omsg(buf, record);
  return 1;
}
