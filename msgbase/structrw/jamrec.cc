// Readers and writers of the JAM records (layouts in jamrec.h), each field by
// field in stored order with a check that it covered exactly the record, the
// subfield with its bounds, and the name CRC.
#include "msgbase/structrw/jamrec.h"

#include "msgbase/structrw/coding.h"

static_assert(JAMBASE_SIZE == 1024 && JAMHDR_SIZE == 76 && JAMINDEX_SIZE == 8 &&
                  JAMLASTREAD_SIZE == 16,
              "the size checks below name the sizes");

uint8_t *write_jambase(uint8_t *buf, const JAMBASE *base) {
  uint8_t *pbuf = buf;
  pbuf = PutFixed32(pbuf, base->signature);
  pbuf = PutFixed32(pbuf, base->date_created);
  pbuf = PutFixed32(pbuf, base->mod_counter);
  pbuf = PutFixed32(pbuf, base->active_msgs);
  pbuf = PutFixed32(pbuf, base->password_crc);
  pbuf = PutFixed32(pbuf, base->base_msg_num);
  pbuf = PutBytes(pbuf, base->reserved, JAMBASE_RESERVED_SIZE);
  STRUCTRW_ASSERT(pbuf - buf == 1024);
  return pbuf;
}

const uint8_t *read_jambase(const uint8_t *buf, size_t length, JAMBASE *base) {
  if (length < JAMBASE_SIZE) return nullptr;
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &base->signature);
  pbuf = GetFixed32(pbuf, &base->date_created);
  pbuf = GetFixed32(pbuf, &base->mod_counter);
  pbuf = GetFixed32(pbuf, &base->active_msgs);
  pbuf = GetFixed32(pbuf, &base->password_crc);
  pbuf = GetFixed32(pbuf, &base->base_msg_num);
  pbuf = GetBytes(pbuf, base->reserved, JAMBASE_RESERVED_SIZE);
  STRUCTRW_ASSERT(pbuf - buf == 1024);
  return pbuf;
}

uint8_t *write_jamhdr(uint8_t *buf, const JAMHDR *header) {
  uint8_t *pbuf = buf;
  pbuf = PutFixed32(pbuf, header->signature);
  pbuf = PutFixed16(pbuf, header->revision);
  pbuf = PutFixed16(pbuf, header->reserved_word);
  pbuf = PutFixed32(pbuf, header->subfield_len);
  pbuf = PutFixed32(pbuf, header->times_read);
  pbuf = PutFixed32(pbuf, header->msgid_crc);
  pbuf = PutFixed32(pbuf, header->reply_crc);
  pbuf = PutFixed32(pbuf, header->reply_to);
  pbuf = PutFixed32(pbuf, header->reply_1st);
  pbuf = PutFixed32(pbuf, header->reply_next);
  pbuf = PutFixed32(pbuf, header->date_written);
  pbuf = PutFixed32(pbuf, header->date_received);
  pbuf = PutFixed32(pbuf, header->date_processed);
  pbuf = PutFixed32(pbuf, header->message_number);
  pbuf = PutFixed32(pbuf, header->attribute);
  pbuf = PutFixed32(pbuf, header->attribute2);
  pbuf = PutFixed32(pbuf, header->txt_offset);
  pbuf = PutFixed32(pbuf, header->txt_len);
  pbuf = PutFixed32(pbuf, header->password_crc);
  pbuf = PutFixed32(pbuf, header->cost);
  STRUCTRW_ASSERT(pbuf - buf == 76);
  return pbuf;
}

const uint8_t *read_jamhdr(const uint8_t *buf, size_t length, JAMHDR *header) {
  if (length < JAMHDR_SIZE) return nullptr;
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &header->signature);
  pbuf = GetFixed16(pbuf, &header->revision);
  pbuf = GetFixed16(pbuf, &header->reserved_word);
  pbuf = GetFixed32(pbuf, &header->subfield_len);
  pbuf = GetFixed32(pbuf, &header->times_read);
  pbuf = GetFixed32(pbuf, &header->msgid_crc);
  pbuf = GetFixed32(pbuf, &header->reply_crc);
  pbuf = GetFixed32(pbuf, &header->reply_to);
  pbuf = GetFixed32(pbuf, &header->reply_1st);
  pbuf = GetFixed32(pbuf, &header->reply_next);
  pbuf = GetFixed32(pbuf, &header->date_written);
  pbuf = GetFixed32(pbuf, &header->date_received);
  pbuf = GetFixed32(pbuf, &header->date_processed);
  pbuf = GetFixed32(pbuf, &header->message_number);
  pbuf = GetFixed32(pbuf, &header->attribute);
  pbuf = GetFixed32(pbuf, &header->attribute2);
  pbuf = GetFixed32(pbuf, &header->txt_offset);
  pbuf = GetFixed32(pbuf, &header->txt_len);
  pbuf = GetFixed32(pbuf, &header->password_crc);
  pbuf = GetFixed32(pbuf, &header->cost);
  STRUCTRW_ASSERT(pbuf - buf == 76);
  return pbuf;
}

uint8_t *write_jamindex(uint8_t *buf, const JAMINDEX *record) {
  uint8_t *pbuf = buf;
  pbuf = PutFixed32(pbuf, record->name_crc);
  pbuf = PutFixed32(pbuf, record->header_offset);
  STRUCTRW_ASSERT(pbuf - buf == 8);
  return pbuf;
}

const uint8_t *read_jamindex(const uint8_t *buf, size_t length, JAMINDEX *record) {
  if (length < JAMINDEX_SIZE) return nullptr;
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &record->name_crc);
  pbuf = GetFixed32(pbuf, &record->header_offset);
  STRUCTRW_ASSERT(pbuf - buf == 8);
  return pbuf;
}

uint8_t *write_jamlastread(uint8_t *buf, const JAMLASTREAD *record) {
  uint8_t *pbuf = buf;
  pbuf = PutFixed32(pbuf, record->user_crc);
  pbuf = PutFixed32(pbuf, record->user_id);
  pbuf = PutFixed32(pbuf, record->last_read_msg);
  pbuf = PutFixed32(pbuf, record->high_read_msg);
  STRUCTRW_ASSERT(pbuf - buf == 16);
  return pbuf;
}

const uint8_t *read_jamlastread(const uint8_t *buf, size_t length, JAMLASTREAD *record) {
  if (length < JAMLASTREAD_SIZE) return nullptr;
  const uint8_t *pbuf = buf;
  pbuf = GetFixed32(pbuf, &record->user_crc);
  pbuf = GetFixed32(pbuf, &record->user_id);
  pbuf = GetFixed32(pbuf, &record->last_read_msg);
  pbuf = GetFixed32(pbuf, &record->high_read_msg);
  STRUCTRW_ASSERT(pbuf - buf == 16);
  return pbuf;
}

uint8_t *write_jamsubfield(uint8_t *buf, size_t room, const JAMSUBFIELD *field) {
  if (room < JAMSUBFIELD_HEAD_SIZE || room - JAMSUBFIELD_HEAD_SIZE < field->dat_len) {
    return nullptr;
  }
  uint8_t *pbuf = buf;
  pbuf = PutFixed16(pbuf, field->lo_id);
  pbuf = PutFixed16(pbuf, field->hi_id);
  pbuf = PutFixed32(pbuf, field->dat_len);
  if (field->dat_len != 0) pbuf = PutBytes(pbuf, field->data, field->dat_len);
  return pbuf;
}

const uint8_t *read_jamsubfield(const uint8_t *buf, size_t length, JAMSUBFIELD *field) {
  if (length < JAMSUBFIELD_HEAD_SIZE) return nullptr;
  const uint32_t datLen = DecodeFixed32(buf + 4);
  if (length - JAMSUBFIELD_HEAD_SIZE < datLen) return nullptr;
  const uint8_t *pbuf = buf;
  pbuf = GetFixed16(pbuf, &field->lo_id);
  pbuf = GetFixed16(pbuf, &field->hi_id);
  pbuf = GetFixed32(pbuf, &field->dat_len);
  field->data = pbuf;
  return pbuf + datLen;
}

namespace {

// The CRC of each byte value, worked out at compile time: a posting takes
// the CRC of two or three names, a byte at a time.
struct CrcTable {
  uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t crc = n;
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
      entry[n] = crc;
    }
  }
};
constexpr CrcTable kCrcTable;

}  // namespace

uint32_t JamNameCrc(const char *text, size_t length) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < length; ++i) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    if (c >= 'A' && c <= 'Z') c = static_cast<uint8_t>(c - 'A' + 'a');
    crc = (crc >> 8) ^ kCrcTable.entry[(crc ^ c) & 0xFFu];
  }
  return crc;
}
