// The program driver: builds the settings from defaults, the configuration
// file, the head of the text file and the command line, opens the area and
// posts into it. Every way out of the run passes through FinishRun.
#include "front/driver.h"

#include <cstdio>
#include <cstdlib>
#include <string>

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

// The error of a run that cannot take a MSGID serial; standard error says
// which file (or the claims) and why.
void ReportSerialFailure() {
  PrintError("No MSGID serial could be taken");
  std::fprintf(stderr, "vantop: %s\n", SerialFailure().c_str());
}

// Where the run's MSGID serials are kept: the configured serial file, the
// default one beside the configuration file, or, with SERIALFILE: NONE,
// claims. False after the error when the serial file cannot be used.
bool PrepareSerials(const POSTCONFIG &pc) {
  if (pc.serial_path_too_long) {
    PrintError("MSGID serial file path too long");
    return false;
  }
  if (pc.no_serial_file) {
    SetSerialClaimSpace("vanto-msgid");
    return true;
  }
  std::string path =
      pc.serial_path[0] != '\0' ? std::string(pc.serial_path) : DefaultSerialFile(pc.config_path);
  if (UseSerialFile(path.c_str())) return true;
  ReportSerialFailure();
  return false;
}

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

  // Before the area is opened: a run that could not number its messages
  // writes none.
  if (!PrepareSerials(pc)) return EXIT_SERIALS;

  MbOpenLibrary(&init);
  const char *path = pc.area_path;
  uint16_t type;
  if (path[0] == '$') {
    type = AREA_SQUISH;
    ++path;
  } else if (path[0] == '!') {
    // A JAM base marks each message with the kind of its area.
    type = AREA_JAM;
    if (pc.msg_kind == ECHOMAIL || pc.msg_kind == CONFERENCE) type |= AREA_ECHO;
    if (pc.msg_kind == LOCAL) type |= AREA_LOCAL;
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
  area->ops->LockArea(area);

  // A names list that cannot be opened, or a message that cannot be
  // written, is reported at once, and the area is still given back.
  int status = EXIT_DONE;
  int posted = PostNamesList(pc, area);
  if (posted == POST_SERIAL_FAILED) {
    ReportSerialFailure();
    status = EXIT_SERIALS;
  } else if (posted == POST_WRITE_FAILED) {
    PrintError("Message write failed with error code %d", ferrolerr);
    status = EXIT_WRITEFAIL;
  } else if (posted == LIST_PATH_TOO_LONG) {
    PrintError("List file path too long");
    status = EXIT_NOLIST;
  } else if (posted != 0) {
    PrintError("List file not found");
    status = EXIT_NOLIST;
  }

  area->ops->UnlockArea(area);
  area->ops->CloseArea(area);
  MbCloseLibrary();
  // The text is deleted only once it was posted in full: after a missing
  // list or a failed write it is the only copy of what was not posted.
  if (status == EXIT_DONE && pc.kill_text && pc.text_path[0] != '\0') {
    oscalls.unlink(pc.text_path);
  }
  // With claims instead of a serial file: no serial of this run may be handed
  // to a run that starts after it ends.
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
