// The reader and writer of the XMSG stored form (layout in structrw.h): one
// local buffer of the record's exact size, packed or unpacked field by field.
#include "msgbase/structrw/structrw.h"

#include <cstdint>

#include "msgbase/os/oscalls.h"
#include "msgbase/structrw/coding.h"

static_assert(XMSG_SIZE == 238, "the size checks below name the stored size");

uint8_t *pack_xmsg(uint8_t *buf, const XMSG *header) {
  uint8_t *pbuf = buf;

  pbuf = PutFixed32(pbuf, header->attributes);
  pbuf = PutBytes(pbuf, header->fromName, XMSG_NAME_SIZE);
  pbuf = PutBytes(pbuf, header->toName, XMSG_NAME_SIZE);
  pbuf = PutBytes(pbuf, header->subject, XMSG_SUBJECT_SIZE);
  pbuf = PutAddr(pbuf, header->origAddr);
  pbuf = PutAddr(pbuf, header->destAddr);
  pbuf = PutStamp(pbuf, header->dateWritten);
  pbuf = PutStamp(pbuf, header->dateArrived);
  pbuf = PutFixed16(pbuf, header->spare);
  pbuf = PutFixed32(pbuf, header->replyTo);
  for (uint32_t reply : header->replies) pbuf = PutFixed32(pbuf, reply);
  pbuf = PutBytes(pbuf, header->dateText, XMSG_DATE_SIZE);

  STRUCTRW_ASSERT(pbuf - buf == 238);
  return pbuf;
}

int write_xmsg(int fd, const XMSG *header) {
  uint8_t buf[XMSG_SIZE];
  uint8_t *pbuf = pack_xmsg(buf, header);

  STRUCTRW_ASSERT(pbuf - buf == 238);
  return oscalls.write(fd, buf, XMSG_SIZE) == static_cast<ssize_t>(XMSG_SIZE) ? 1 : 0;
}

const uint8_t *unpack_xmsg(const uint8_t *buf, XMSG *header) {
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &header->attributes);
  pbuf = GetBytes(pbuf, header->fromName, XMSG_NAME_SIZE);
  pbuf = GetBytes(pbuf, header->toName, XMSG_NAME_SIZE);
  pbuf = GetBytes(pbuf, header->subject, XMSG_SUBJECT_SIZE);
  pbuf = GetAddr(pbuf, &header->origAddr);
  pbuf = GetAddr(pbuf, &header->destAddr);
  pbuf = GetStamp(pbuf, &header->dateWritten);
  pbuf = GetStamp(pbuf, &header->dateArrived);
  pbuf = GetFixed16(pbuf, &header->spare);
  pbuf = GetFixed32(pbuf, &header->replyTo);
  for (uint32_t &reply : header->replies) pbuf = GetFixed32(pbuf, &reply);
  pbuf = GetBytes(pbuf, header->dateText, XMSG_DATE_SIZE);

  STRUCTRW_ASSERT(pbuf - buf == 238);
  return pbuf;
}

int read_xmsg(int fd, XMSG *header) {
  uint8_t buf[XMSG_SIZE];
  if (oscalls.read(fd, buf, XMSG_SIZE) != static_cast<ssize_t>(XMSG_SIZE)) return 0;
  unpack_xmsg(buf, header);
  return 1;
}
