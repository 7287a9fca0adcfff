// ferrol list's lines: the text listing's columns made in place, the JSON
// entries, and the buffer that gathers them.
#include "ferrol/listing.h"

#include <cstring>

#include "render/render.h"

namespace {

void AppendDecimal(std::string *out, uint32_t value) {
  char digits[10];
  out->append(digits, PutDecimal(digits, value, 0, ' '));
}

// A field's text as the text listing shows it at p, cut or padded with
// blanks to width so that the next column starts where the heading says;
// a control byte's two-character form is never cut in half. Gives the end.
char *PutColumn(char *p, std::string_view text, size_t width) {
  size_t shown = 0;
  size_t fits = 0;
  for (; fits < text.size(); ++fits) {
    const unsigned char c = static_cast<unsigned char>(text[fits]);
    const size_t cost = c < 0x20 || c == 0x7F ? 2 : 1;
    if (shown + cost > width) break;
    shown += cost;
  }
  char *end = PutPrintable(p, text.substr(0, fits));
  std::memset(end, ' ', width - shown);
  return end + (width - shown);
}

// PutColumn of a field of Size bytes ended by a NUL (or by its size), in
// one look over the bytes the column can show: the field's first Width
// bytes go in whole, then the blanks from its end. A field with a control
// byte before its end takes PutColumn's way.
template <size_t Width, size_t Size>
char *PutFieldColumn(char *p, const char (&field)[Size]) {
  static_assert(Size >= Width, "the column shows no more than the field holds");
  const size_t length = strnlen(field, Width);
  uint8_t control = 0;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(field[i]);
    control |= static_cast<uint8_t>((c < 0x20) | (c == 0x7F));
  }
  if (control != 0) return PutColumn(p, FieldText(field, Size), Width);
  std::memcpy(p, field, Width);
  std::memset(p + length, ' ', Width - length);
  return p + Width;
}

// One message's line of the text listing, made in place at p; gives the
// end. kListLineRoom bytes are always enough.
char *PutListLine(char *p, const MSGSUMMARY &m) {
  char *end = PutDecimal(p, m.number, 5, ' ');
  *end++ = ' ';
  end = PutDecimal(end, m.uid, 7, ' ');
  *end++ = ' ';
  *end++ = ' ';
  char *stamp = end;
  end = PutStamp(stamp, m.dateWritten);
  if (end == stamp) *end++ = '-';
  while (end < stamp + 19) *end++ = ' ';
  *end++ = ' ';
  *end++ = ' ';
  end = PutFieldColumn<20>(end, m.fromName);
  *end++ = ' ';
  *end++ = ' ';
  end = PutFieldColumn<20>(end, m.toName);
  *end++ = ' ';
  *end++ = ' ';
  end = PutFieldColumn<36>(end, m.subject);
  *end++ = ' ';
  *end++ = ' ';
  end = PutDecimal(end, m.textLength, 7, ' ');
  *end++ = '\n';
  return end;
}

// One message's entry of the JSON listing, without the separator before it.
void AppendJsonEntry(std::string *line, const MSGSUMMARY &m) {
  line->append("{\"number\":");
  AppendDecimal(line, m.number);
  line->append(",\"uid\":");
  AppendDecimal(line, m.uid);
  line->append(",\"written\":");
  char stamp[STAMP_TEXT_SIZE];
  const char *stampEnd = PutStamp(stamp, m.dateWritten);
  if (stampEnd == stamp) {
    line->append("null");
  } else {
    AppendJsonString(line, std::string_view(stamp, static_cast<size_t>(stampEnd - stamp)));
  }
  line->append(",\"from\":");
  AppendJsonString(line, FieldText(m.fromName, sizeof m.fromName));
  line->append(",\"to\":");
  AppendJsonString(line, FieldText(m.toName, sizeof m.toName));
  line->append(",\"subject\":");
  AppendJsonString(line, FieldText(m.subject, sizeof m.subject));
  line->append(",\"text_size\":");
  AppendDecimal(line, m.textLength);
  line->append("}");
}

}  // namespace

MSGSUMMARY Summary(const MSGVIEW &view) {
  MSGSUMMARY m{};
  m.number = view.number;
  m.uid = view.uid;
  m.dateWritten = view.header.dateWritten;
  m.textLength = view.textLength;
  std::memcpy(m.fromName, view.header.fromName, sizeof m.fromName);
  std::memcpy(m.toName, view.header.toName, sizeof m.toName);
  std::memcpy(m.subject, view.header.subject, sizeof m.subject);
  return m;
}

Listing::Listing(std::FILE *out, bool json, size_t chunk)
    : out_(out),
      json_(json),
      chunk_(chunk),
      room_(chunk + kListLineRoom),
      pending_(new char[room_]) {}

void Listing::Append(std::string_view text) {
  if (used_ + text.size() > room_) Flush();
  if (text.size() > room_) {
    std::fwrite(text.data(), 1, text.size(), out_);
    return;
  }
  std::memcpy(pending_.get() + used_, text.data(), text.size());
  used_ += text.size();
}

void Listing::Add(const MSGSUMMARY &m) {
  if (json_) {
    entry_.assign(first_ ? "\n" : ",\n");
    AppendJsonEntry(&entry_, m);
    Append(entry_);
  } else {
    if (used_ + kListLineRoom > room_) Flush();
    used_ = static_cast<size_t>(PutListLine(pending_.get() + used_, m) - pending_.get());
  }
  first_ = false;
  if (used_ >= chunk_) Flush();
}

void Listing::Flush() {
  std::fwrite(pending_.get(), 1, used_, out_);
  used_ = 0;
}

void Listing::End() {
  if (json_) Append(first_ ? "]}\n" : "\n]}\n");
  Flush();
}
