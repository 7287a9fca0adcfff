// The program driver: builds the settings from defaults, the configuration
// file, the head of the text file and the command line, opens the area and
// posts into it. Every way out of the run passes through FinishRun.
#include "front/driver.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "front/areatags.h"
#include "front/areawait.h"
#include "front/cmdline.h"
#include "front/config.h"
#include "front/configsearch.h"
#include "front/console.h"
#include "front/diag.h"
#include "front/dryrun.h"
#include "front/msgid.h"
#include "front/nameslist.h"
#include "front/posting.h"
#include "front/postlog.h"
#include "front/quiet.h"
#include "front/runchecks.h"
#include "front/strings.h"
#include "front/textfile.h"
#include "front/tosslog.h"
#include "msgbase/driver.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/oscalls.h"

namespace {

constexpr const char *kDefaultOrigin = "^KD <Esc> <F2> ^Z ^C (damnit!) q e quit exit !Q system";

// The error of a run that cannot take a MSGID serial; standard error says
// which file (or the claims) and why.
void ReportSerialFailure() {
  PrintError("No MSGID serial could be taken");
  std::fprintf(stderr, "vantop: %s\n", SerialFailure().c_str());
  ExplainSerialSetup();
}

// Where the run's MSGID serials are kept: the configured serial file, the
// default one beside the configuration file, or, with SERIALFILE: NONE,
// claims; a dry run only reads the file. False after the error when the
// serial file cannot be used.
bool PrepareSerials(const POSTCONFIG &pc) {
  if (pc.serial_path_too_long) {
    PrintError("MSGID serial file path too long");
    Diagnose("SERIALFILE: names a path longer than 79 characters");
    ExplainSerialSetup();
    return false;
  }
  std::string path =
      pc.serial_path[0] != '\0' ? std::string(pc.serial_path) : DefaultSerialFile(pc.config_path);
  // A dry run shows the serials a run would take now and takes none.
  if (pc.dry_run) {
    if (PreviewSerials(pc.no_serial_file ? nullptr : path.c_str())) return true;
  } else if (pc.no_serial_file) {
    SetSerialClaimSpace("vanto-msgid");
    return true;
  } else if (UseSerialFile(path.c_str())) {
    return true;
  }
  ReportSerialFailure();
  return false;
}

// The run's log has a line per area posted into; a run that ends before
// any area's posting began gets one line still.
bool areasLogged = false;

// The settings a target changes: its area, and netmail for a netmail area.
void ApplyTarget(POSTCONFIG &pc, const POSTTARGET &target) {
  if (target.area != pc.area_path) CopyField(pc.area_path, target.area);
  if (target.netmail) pc.msg_kind = MATRIX;
}

// The settings as they were before an area's posting changed them (names
// list entries, parts, the origin file), with the run's buffers kept.
void RestoreSettings(POSTCONFIG &pc, const POSTCONFIG &settings) {
  char *buffer = pc.part_buffer;
  size_t size = pc.part_size;
  pc = settings;
  pc.part_buffer = buffer;
  pc.part_size = size;
}

// What is refused for the area of pc before anything is written to any
// area. 0, or the exit code after the error.
int CheckArea(POSTCONFIG &pc, const POSTTARGET &target, const POSTCONFIG &settings, NAMESLIST *list,
              bool *netmail_entries) {
  // The origin file's path comes from the area path, so an area path that
  // did not fit is refused before either is used.
  if (pc.area_path_too_long) {
    PrintError("Message area path too long");
    return EXIT_AREAOPEN;
  }
  if (!AreaNamesABase(pc)) return EXIT_AREAOPEN;
  // Before anything is made (the serial file, the area), in a dry run too.
  if (!AreaPathNamesItsKind(pc)) return EXIT_AREAOPEN;
  // A netmail area named by its tag needs the destination its messages go
  // to (a names list's entries without an address go there too).
  if (target.netmail && settings.msg_kind != MATRIX) {
    PrintError("No destination address set");
    Diagnose(
        "echo tag %s names a netmail area (%s): give the destination with -N<address> or "
        "NETMAIL:",
        target.tag.c_str(), target.area.c_str());
    return EXIT_BADDEST;
  }
  // The names list is read whole before anything is written, so that
  // entries the area cannot carry refuse the run instead of half a posting.
  if (list != nullptr) {
    int status = CheckNamesList(pc, *list, *netmail_entries);
    if (status != 0) return status;
  }
  // No area at all (a configuration that leaves AREA: to be set): refused
  // as the open would refuse it, before the serial file is made beside that
  // configuration.
  if (pc.area_path[0] == '\0') {
    PrintError("Message base open failed with error code %d", MBERR_NOTFOUND);
    ExplainAreaOpenFailure(pc, 0);
    return EXIT_AREAOPEN;
  }
  return 0;
}

void PrepareOrigin(POSTCONFIG &pc) {
  if (pc.msg_kind == ECHOMAIL && pc.origin_text[0] == '\0' && !ReadOriginFile(pc)) {
    CopyField(pc.origin_text, kDefaultOrigin);
    Diagnose("no ORIGIN: set and no origin file for %s: the default origin text is used",
             pc.area_path[0] != '\0' ? pc.area_path : "the area");
  }
}

// The posting into the area of pc, its log lines and what the tosser is
// told. Gives the area's exit code.
int PostIntoOneArea(POSTCONFIG &pc, const POSTTARGET &target, const NAMESLIST *list,
                    bool netmail_entries) {
  const MBAREAKIND kind = MbAreaKind(pc.area_path);
  const char *path = kind.path;
  uint16_t type = kind.type;
  // The kind of the area, for a driver that takes it: a local posting is
  // marked local where the driver keeps that apart, and echo otherwise
  // (address lines left out), except that netmail entries of a local posting
  // get their address lines.
  const uint16_t kind_bits = kind.driver != nullptr ? kind.driver->kindBits : 0;
  if ((kind_bits & AREA_LOCAL) != 0 && pc.msg_kind == LOCAL) {
    type |= AREA_LOCAL;
  } else if ((kind_bits & AREA_ECHO) != 0 && pc.msg_kind != MATRIX && !netmail_entries) {
    type |= AREA_ECHO;
  }
  ForgetStoredMessages();
  // A lock refused without WAIT: is no failure: the driver then takes the
  // area's lock around each change instead, waiting for it. Only an area
  // that was locked has anything to write back at the unlock.
  int err = 0;
  bool locked = true;
  MSGAREA *area =
      pc.dry_run ? OpenDryRunArea(pc.area_path) : OpenAndLockArea(pc, path, type, &err, &locked);
  if (area == nullptr) {
    PrintError("Message base open failed with error code %d", ferrolerr);
    ExplainAreaOpenFailure(pc, err);
    RunLogged(pc, EXIT_AREAOPEN);
    return EXIT_AREAOPEN;
  }

  // A names list that cannot be opened, or a message that cannot be
  // written, is reported at once, and the area is still given back.
  int status = EXIT_DONE;
  errno = 0;
  int posted = PostNamesList(pc, area, list);
  err = errno;
  if (posted == POST_SERIAL_FAILED) {
    ReportSerialFailure();
    status = EXIT_SERIALS;
  } else if (posted == POST_WRITE_FAILED) {
    PrintError("Message write failed with error code %d", ferrolerr);
    const char *note = MbAreaFailureNote(area);
    if (ferrolerr == MBERR_BADFILE && MbDamageNote() != nullptr) {
      ExplainDamage(pc);
    } else {
      Diagnose("%s: %s", pc.area_path,
               note != nullptr ? note
               : err != 0      ? SystemReason(err)
                               : "write cut short (disk full?)");
    }
    status = EXIT_WRITEFAIL;
  } else if (posted == POST_OUT_OF_MEMORY) {
    status = EXIT_NOMEMORY;
  } else if (posted == LIST_PATH_TOO_LONG) {
    PrintError("List file path too long");
    status = EXIT_NOLIST;
  } else if (posted != 0) {
    PrintError("List file not found");
    DiagnoseFile(pc.list_path, err);
    status = EXIT_NOLIST;
  }

  // A repair of what an interrupted earlier run left is said once, before
  // the area is given back (the note goes with the area).
  if (!pc.dry_run) {
    if (const char *note = MbAreaRepairNote(area)) Diagnose("%s: %s", pc.area_path, note);
  }

  // Giving the area back writes what the driver still holds (a Squish
  // base's index and header): a failure there is a failed write, reported
  // unless the posting already reported one.
  bool unlocked = area->ops->UnlockArea(area) == 0 || !locked;
  uint16_t code = ferrolerr;  // the unlock's, when it failed
  bool closed = area->ops->CloseArea(area) == 0;
  if (unlocked) code = ferrolerr;
  if ((!unlocked || !closed) && status != EXIT_WRITEFAIL) {
    PrintError("Message write failed with error code %d", code);
    status = EXIT_WRITEFAIL;
  }
  RunLogged(pc, status);
  // Only a posting stored whole is told to the tosser.
  if (status == EXIT_DONE) {
    const bool jam = kind.driver != nullptr && kind.driver->prefix == '!';
    TossLogged(pc, target.tag, target.echo, jam ? path : nullptr);
  }
  return status;
}

// Steps after the settings are complete: the library, the areas and the
// posting. Gives the run's exit code: the first area's that failed, 0 when
// every area stored everything.
int PostIntoArea(POSTCONFIG &pc) {
  MBINIT init;
  init.reserved = 0;
  init.defaultZone = pc.msg_kind == MATRIX ? pc.primary_addr.zone : pc.origin_addr.zone;
  init.sharing = 0;  // MbOpenLibrary decides it

  std::vector<POSTTARGET> targets;
  int status = ResolveTargets(pc, targets);
  if (status != 0) return status;
  // Claims keep serials apart only by the clock's seconds.
  if (pc.pace_none && pc.no_serial_file) {
    Diagnose("PACE: none needs a serial file (SERIALFILE: NONE given): each part waits for the "
             "clock's next second");
    pc.pace_none = false;
  }

  // Every area is checked before anything is written to any of them.
  const POSTCONFIG settings = pc;
  NAMESLIST list;
  bool list_read = false;
  bool netmail_entries = false;
  if (pc.list_mode && ReadNamesList(pc, list) == LIST_OPENED) list_read = true;
  std::vector<bool> entries(targets.size(), false);
  for (size_t i = 0; i < targets.size(); ++i) {
    ApplyTarget(pc, targets[i]);
    bool netmail = false;
    status = CheckArea(pc, targets[i], settings, list_read ? &list : nullptr, &netmail);
    entries[i] = netmail;
    RestoreSettings(pc, settings);
    if (status != 0) return status;
  }

  ApplyTarget(pc, targets[0]);
  PrepareOrigin(pc);
  // Before the area is opened: a run that could not number its messages
  // writes none.
  if (!PrepareSerials(pc)) return EXIT_SERIALS;

  MbOpenLibrary(&init);
  areasLogged = true;
  for (size_t i = 0; i < targets.size(); ++i) {
    if (i > 0) {
      RestoreSettings(pc, settings);
      ApplyTarget(pc, targets[i]);
      PrepareOrigin(pc);
    }
    netmail_entries = entries[i];
    int area_status = PostIntoOneArea(pc, targets[i], list_read ? &list : nullptr, netmail_entries);
    if (status == EXIT_DONE) status = area_status;
  }
  MbCloseLibrary();
  // The text is deleted only once it was posted in full: after a missing
  // list or a failed write it is the only copy of what was not posted.
  if (status == EXIT_DONE && pc.kill_text && pc.text_path[0] != '\0' &&
      !TextFromStandardInput(pc) && !pc.dry_run) {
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

  std::vector<std::string> tried;
  if (pc.config_default && !pc.config_path_too_long) {
    FindDefaultFile(pc.program_dir, "Vanto.Cfg", pc.config_path, pc.config_path_too_long, tried);
  }
  if (pc.list_mode && pc.list_default && !pc.list_path_too_long) {
    std::vector<std::string> list_tried;
    FindDefaultFile(pc.program_dir, "Vanto.Lst", pc.list_path, pc.list_path_too_long, list_tried);
  }
  if (pc.config_path_too_long) {
    PrintError("Configuration file path too long");
    return EXIT_NOFILE;
  }
  if (!ReadConfigFile(pc)) {
    int err = errno;
    PrintError("Configuration file not found");
    ExplainMissingConfiguration(pc, tried, err);
    return EXIT_NOFILE;
  }

  if (pc.text_path_too_long) {
    PrintError("Text file path too long");
    return EXIT_NOFILE;
  }
  int loaded = LoadTextFile(pc);
  if (loaded < 0) return EXIT_NOMEMORY;
  if (loaded == 0) {
    int err = errno;
    PrintError("Text file not found");
    DiagnoseFile(pc.text_path, err);
    return EXIT_NOFILE;
  }

  ApplyCommandLine(pc, argc, argv);
  if (pc.first_line_subject) SubjectFromFirstLine(pc);
  if (pc.address_count == 0) {
    PrintError("No address set");
    Diagnose("no ADDRESS: in %s and no -O given", pc.config_path);
    return EXIT_NOADDRESS;
  }
  return CheckAddresses(pc);
}

int FinishRun(POSTCONFIG &pc, int status) {
  if (pc.lines != nullptr) {
    for (size_t i = pc.line_count; i > 0; --i) std::free(pc.lines[i - 1]);
    std::free(pc.lines);
    pc.lines = nullptr;
    pc.line_count = 0;
    pc.line_capacity = 0;
  }
  std::free(pc.part_buffer);
  pc.part_buffer = nullptr;
  pc.part_size = 0;
  if (status == EXIT_DONE) std::printf("\nDone! (exit 0)\n");
  return status;
}

int VantoMain(int argc, char **argv) {
  if (VersionRequested(argc, argv)) {
    std::printf("vantop %s\n", VANTO_VERSION);
    return EXIT_DONE;
  }
  POSTCONFIG pc;
  InitPostConfig(pc);
  QuietOutput quiet(QuietRequested(argc, argv));
  PrintBanner();
  int status = PrepareRun(pc, argc, argv);
  if (status == 0) status = PostIntoArea(pc);
  if (!areasLogged) RunLogged(pc, status);
  status = FinishRun(pc, status);
  quiet.End(status != EXIT_DONE);
  return status == EXIT_HELP_ASKED ? EXIT_DONE : status;
}
