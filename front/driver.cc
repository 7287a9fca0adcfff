// The program driver: builds the settings from defaults, the configuration
// file, the head of the text file and the command line, opens the area and
// posts into it. Every way out of the run passes through FinishRun.
#include "front/driver.h"

#include <cstdio>
#include <cstdlib>

#include "front/cmdline.h"
#include "front/config.h"
#include "front/console.h"
#include "front/msgid.h"
#include "front/posting.h"
#include "front/strings.h"
#include "front/textfile.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/oscalls.h"

namespace {

constexpr const char *kDefaultOrigin = "^KD <Esc> <F2> ^Z ^C (damnit!) q e quit exit !Q system";

// Steps after the settings are complete: the library, the area and the
// posting. Gives the run's exit code.
int PostIntoArea(POSTCONFIG &pc) {
  MBINIT init;
  init.reserved = 0;
  init.defaultZone = pc.msg_kind == MATRIX ? pc.primary_addr.zone : pc.origin_addr.zone;
  init.sharing = 0;  // MbOpenLibrary decides it

  // The origin file's path comes from the area path, so an area path that
  // did not fit is refused before either is used.
  if (pc.area_path_too_long) {
    PrintError("Message area path too long");
    return EXIT_AREAOPEN;
  }
  if (pc.msg_kind == ECHOMAIL && pc.origin_text[0] == '\0' && !ReadOriginFile(pc)) {
    CopyField(pc.origin_text, kDefaultOrigin);
  }

  MbOpenLibrary(&init);
  const char *path = pc.area_path;
  uint16_t type;
  if (path[0] == '$') {
    type = AREA_SQUISH;
    ++path;
  } else {
    type = AREA_MSGDIR;
    if (pc.msg_kind != MATRIX) type |= AREA_ECHO;
  }
  MSGAREA *area = MbOpenArea(path, AREAMODE_OPEN_OR_CREATE, type);
  if (area == nullptr) {
    PrintError("Message base open failed with error code %d", ferrolerr);
    return EXIT_AREAOPEN;
  }
  // A lock refused here is no failure: the driver then takes the area's lock
  // around each change instead, waiting for it. Only an area that was
  // locked has anything to write back at the unlock.
  const bool locked = area->ops->LockArea(area) == 0;

  // A names list that cannot be opened, or a message that cannot be
  // written, is reported at once, and the area is still given back.
  int status = EXIT_DONE;
  int posted = PostNamesList(pc, area);
  if (posted == POST_WRITE_FAILED) {
    PrintError("Message write failed with error code %d", ferrolerr);
    status = EXIT_WRITEFAIL;
  } else if (posted == LIST_PATH_TOO_LONG) {
    PrintError("List file path too long");
    status = EXIT_NOLIST;
  } else if (posted != 0) {
    PrintError("List file not found");
    status = EXIT_NOLIST;
  }

  // Giving the area back writes what the driver still holds (a Squish
  // base's index and header): a failure there is a failed write, reported
  // unless the posting already reported one.
  bool unlocked = area->ops->UnlockArea(area) == 0 || !locked;
  uint16_t code = ferrolerr;  // the unlock's, when it failed
  bool closed = area->ops->CloseArea(area) == 0;
  if (unlocked) code = ferrolerr;
  MbCloseLibrary();
  if ((!unlocked || !closed) && status != EXIT_WRITEFAIL) {
    PrintError("Message write failed with error code %d", code);
    status = EXIT_WRITEFAIL;
  }
  // The text is deleted only once it was posted in full: after a missing
  // list or a failed write it is the only copy of what was not posted.
  if (status == EXIT_DONE && pc.kill_text && pc.text_path[0] != '\0') {
    oscalls.unlink(pc.text_path);
  }
  // No serial of this run may be handed to a run that starts after it ends.
  WaitClaimsPassed();
  return status;
}

}  // namespace

int PrepareRun(POSTCONFIG &pc, int argc, char **argv) {
  int status = ScanCommandLine(pc, argc, argv);
  if (status != 0) return status;

  if (pc.config_path_too_long) {
    PrintError("Configuration file path too long");
    return EXIT_NOFILE;
  }
  if (!ReadConfigFile(pc)) {
    PrintError("Configuration file not found");
    return EXIT_NOFILE;
  }

  if (pc.text_path_too_long) {
    PrintError("Text file path too long");
    return EXIT_NOFILE;
  }
  int loaded = LoadTextFile(pc);
  if (loaded < 0) return EXIT_NOMEMORY;
  if (loaded == 0) {
    PrintError("Text file not found");
    return EXIT_NOFILE;
  }

  ApplyCommandLine(pc, argc, argv);
  if (pc.first_line_subject) SubjectFromFirstLine(pc);
  if (pc.address_count == 0) {
    PrintError("No address set");
    return EXIT_NOADDRESS;
  }
  return 0;
}

int FinishRun(POSTCONFIG &pc, int status) {
  if (pc.lines != nullptr) {
    for (size_t i = pc.line_count; i > 0; --i) std::free(pc.lines[i - 1]);
    std::free(pc.lines);
    pc.lines = nullptr;
    pc.line_count = 0;
  }
  std::free(pc.part_buffer);
  pc.part_buffer = nullptr;
  if (status == EXIT_DONE) std::printf("\nDone! (exit 0)\n");
  return status;
}

int VantoMain(int argc, char **argv) {
  POSTCONFIG pc;
  InitPostConfig(pc);
  PrintBanner();
  int status = PrepareRun(pc, argc, argv);
  if (status == 0) status = PostIntoArea(pc);
  return FinishRun(pc, status);
}
