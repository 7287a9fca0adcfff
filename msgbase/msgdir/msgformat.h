// The *.MSG message file layout seen from the driver: conversion between the
// library's XMSG and the stored OMSG header, the INTL/FMPT/TOPT address lines
// that carry what OMSG has no room for, and the high-water-mark message.
#ifndef FERROL_MSGDIR_MSGFORMAT_H
#define FERROL_MSGDIR_MSGFORMAT_H

#include <cstddef>
#include <cstdint>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/omsg.h"

// Fills omsg (cleared first) from xmsg: names and subject cut at 35, 35 and
// 71 characters, nets and nodes without zones, the low 16 bits of the
// attributes, reply links and replyTo, an origin point kept in times_read
// with its complement in cost, and the date text (xmsg's own, else formatted
// from dateWritten).
void OmsgFromXmsg(const XMSG *xmsg, OMSG *omsg);

// Fills xmsg (cleared first) from omsg: zones from defaultZone, the origin
// point from times_read when cost is its complement, and each stamp from the
// header when it is plausible, else parsed from date_text. Text fields are
// read only up to their last byte, which counts as a NUL.
void XmsgFromOmsg(const OMSG *omsg, XMSG *xmsg, uint16_t defaultZone);

// Whether a stored stamp can stand for itself: day set, year 1980-2030, a
// real hour and minute.
bool StampPlausible(const DOSSTAMP &stamp);

// Receives each address line, NUL-terminated, as soon as it is formatted.
using ADDRLINEWRITER = void (*)(const char *line, void *context);

// Produces the INTL, FMPT and TOPT lines that xmsg needs (INTL when the
// destination zone differs from mi.defaultZone or from the origin zone; FMPT
// and TOPT for nonzero points), each unless control (null: empty) already
// holds that kludge. Gives the total number of characters produced.
uint32_t MsgDirWriteAddrLines(const XMSG *xmsg, ADDRLINEWRITER writer, void *context,
                              const char *control);

// ---------------------------------------------------------------------------
// The high-water-mark message, kept as message 1 of an area.

// "-=|", 0xA0, "SquishMail", 0xA0, "|=-": the name that marks message 1 as
// the keeper of the mark, in both name fields.
inline constexpr char kHwmMarkerName[] = "-=|\240SquishMail\240|=-";
constexpr size_t MSGDIR_HWM_NAME_LEN = sizeof kHwmMarkerName - 1;
static_assert(MSGDIR_HWM_NAME_LEN == 18, "the marker name is 18 bytes");

inline constexpr char kHwmSubject[] = "High wadda' mark";
constexpr uint32_t MSGDIR_HWM_ATTR = A_PRIVATE | A_READ | A_SENT | A_LOCAL;  // 0x010D

// The body: 176 characters, stored with its NUL. The last line but three is
// a remark of exactly 17 characters.
inline constexpr char kHwmBody[] =
    "NOECHO\r\r"
    "Please ignore.  This message is only used by the SquishMail system to store\r"
    "the high water mark for each conference area.\r"
    "\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r"  // 26 empty lines
    "(Ferrol HWM body)"
    "\r\r\r";
constexpr size_t MSGDIR_HWM_BODY_SIZE = sizeof kHwmBody;
static_assert(MSGDIR_HWM_BODY_SIZE == 177, "the body is 176 characters and its NUL");
static_assert(sizeof("(Ferrol HWM body)") == 18, "the remark line is 17 characters");

// The header of the high-water-mark message for mark, dated now.
void MsgDirHwmHeader(uint32_t mark, XMSG *xmsg);

// Whether a from name (a field of size bytes) is the marker name.
bool IsHwmMarker(const char *fromName, size_t size);

#endif  // FERROL_MSGDIR_MSGFORMAT_H
