// The subfields of a new JAM message by its kind: a destination address
// only in netmail, addresses with their domains, and SEEN-BY and PATH lines
// taken out of the text only in echomail; the exact stored bytes, and the
// message read back as it was written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/fake_clock.h"
#include "tests/support/jam_helpers.h"
#include "tests/support/stored_bytes.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(JamSubfields, DestinationDomainsAndTrailerFollowTheMessageKind) {
  MBINIT init{0, 2, 0};
  MbOpenLibrary(&init);
  FakeClock clock(LocalTime(2026, 12, 16, 12, 0, 0));
  const std::string names = Subfield(2, "Sysop") + Subfield(3, "Joe") + Subfield(6, "Hi");
  const std::string msgid = Subfield(4, "2:280/5555.3@fidonet 1");
  struct Case {
    const char *what;
    uint16_t type;
    const char *origDomain;
    const char *destDomain;
    std::string text;    // as written
    std::string stored;  // in base.jdt
    std::string fields;  // all of them
  } cases[] = {
      {"echomail", AREA_JAM | AREA_ECHO, "fidonet", "othernet",
       "Body\rSEEN-BY: 1/2\r\x01PATH: 2/3\r", "Body\r",
       Subfield(0, "2:280/5555.3@fidonet") + names + msgid + Subfield(2001, "1/2") +
           Subfield(2002, "2/3")},
      {"netmail", AREA_JAM, "fidonet", "othernet", "Body\rSEEN-BY: 1/2\r", "Body\rSEEN-BY: 1/2\r",
       Subfield(0, "2:280/5555.3@fidonet") + Subfield(1, "1:2/4@othernet") + names + msgid},
      {"netmail without domains", AREA_JAM, "", nullptr, "Body\r", "Body\r",
       Subfield(0, "2:280/5555.3") + Subfield(1, "1:2/4") + names + msgid},
      {"local mail", AREA_JAM | AREA_LOCAL, "fidonet", "", "Local\rSEEN-BY: 1/2\r",
       "Local\rSEEN-BY: 1/2\r", Subfield(0, "2:280/5555.3@fidonet") + names + msgid},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    MSGAREA *area = MbOpenArea(dir.Path("base").c_str(), AREAMODE_OPEN_OR_CREATE, c.type);
    ASSERT_NE(area, nullptr);
    MbSetDomains(area, c.origDomain, c.destDomain);
    XMSG x{};
    std::strcpy(x.fromName, "Sysop");
    std::strcpy(x.toName, "Joe");
    std::strcpy(x.subject, "Hi");
    x.origAddr = {2, 280, 5555, 3};
    x.destAddr = {1, 2, 4, 0};
    ASSERT_EQ(JamPostOne(area, x, "\x01MSGID: 2:280/5555.3@fidonet 1", c.text), 0);

    const std::string jhr = dir.Read("base.jhr");
    EXPECT_EQ(jhr.substr(1024 + 76), c.fields);
    EXPECT_EQ(Le32(jhr, 1024 + 8), c.fields.size());
    EXPECT_EQ(dir.Read("base.jdt"), c.stored);

    MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_READ, 1);
    ASSERT_NE(msg, nullptr);
    XMSG back;
    char text[256] = {};
    EXPECT_EQ(area->ops->ReadMsg(msg, &back, 0, sizeof text, text, 0, nullptr),
              static_cast<int32_t>(c.text.size()));
    EXPECT_EQ(std::string(text), c.text);
    EXPECT_EQ(back.origAddr.point, 3u);
    EXPECT_EQ(back.destAddr.node, (c.type & (AREA_ECHO | AREA_LOCAL)) ? 0u : 4u);
    EXPECT_EQ(area->ops->CloseMsg(msg), 0);
    ASSERT_EQ(area->ops->CloseArea(area), 0);
    EXPECT_TRUE(JamSound(dir.Path("base")));
  }
}

}  // namespace
