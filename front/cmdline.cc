// The command line and the built-in defaults: both passes over the switches
// and the help screen.
#include "front/cmdline.h"

#include <cstdio>
#include <cstring>

#include "front/console.h"
#include "front/diag.h"
#include "front/memory.h"
#include "front/settingvalues.h"
#include "front/strings.h"
#include "msgbase/msgbase.h"
#include "msgbase/os/os.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsIntroducer(char c) { return c == '-' || c == '/'; }

// A default file in the program directory; too long when the directory did
// not fit or the whole path does not.
void DefaultPath(char (&field)[PATH_SIZE], bool &too_long, bool dir_fits, const char *dir,
                 const char *name) {
  if (!dir_fits) {
    field[0] = '\0';
    too_long = true;
    return;
  }
  char full[PATH_SIZE + 16];
  int n = std::snprintf(full, sizeof full, "%s%s", dir, name);
  size_t length = n < 0 ? 0 : static_cast<size_t>(n);
  if (length >= sizeof full) length = sizeof full;  // cut output: longer than any field anyway
  StorePath(field, sizeof field, too_long, std::string_view(full, length), PATH_SIZE - 1);
}

constexpr const char *kHelpLines[] = {
    "    Syntax:  VantoP [-switch -switch ... ]",
    "",
    "\t                   COMMAND LINE ONLY",
    "\t     -T<name>      Text source file path & name",
    "\t     -K            Kill text file after processing",
    "\t     -C<name>      Configuration file path & name",
    "\t     -@<name>      Names list file mode",
    "\t     -?            Program help screen",
    "",
    "\t                   CONFIGURATION OVERRIDES",
    "\t     -M<name>      Message area path & name",
    "\t     -N<addr>      Netmail format - send to address",
    "\t     -O<addr>      Message origin address",
    "\t     -P<cfhdkprul> Message priority flag(s)",
    "\t     -F<fname>     Message addressed to first name",
    "\t     -L<lname>     Message addressed to last name",
    "\t     -W<name>      Message addressed from name",
    "\t     -J<subj>      Message subject (NO spaces)",
    "\t     -1            First line of text file is subject line",
    "\t     -S<##>        Split long messages to ## Kb size (0-16)",
    "\t     -h<charset>   Specify charset kludge name to use",
};

// An argument without "-" or "/": most often the value of the switch before
// it, written after a space.
void ExplainNotASwitch(char **argv, int i) {
  const char *before = i > 1 ? argv[i - 1] : "";
  if (IsIntroducer(before[0]) && before[1] != '\0' && before[2] == '\0' &&
      std::strchr("tc@amnopflwjshb", Lower(before[1])) != nullptr) {
    Diagnose("switch %s takes its value without a space: %s%s", before, before, argv[i]);
  } else {
    Diagnose("not a switch: %s", argv[i]);
  }
}

// The switches beyond the help screen's, shown by --help after it.
constexpr const char *kMoreHelpLines[] = {
    "",
    "\t                   UNATTENDED RUNS",
    "\t     -T-           Read the text from standard input",
    "\t     -B<secs>      Wait up to secs seconds for a busy area (WAIT:)",
    "\t     -A<tag,...>   Post into the areas of these echo tags (AREAS:)",
    "\t     -D            Dry run: show the messages, write nothing",
    "\t     -Q            Quiet: no output unless the run fails",
    "\t     --help        This screen",
    "\t     --version     The version",
    "",
    "\t                   CONFIGURATION ONLY",
    "\t     LOG: <path>   Append a line per run and per message",
    "\t     TZUTC: yes    Add the TZUTC kludge",
    "\t     TEARLINE: <t> Tear line text after \"--- \"",
    "\t     AREAS: <path> An area list to look echo tags up in",
    "\t     ECHOLOG: <p>  Append the tag of each echo area posted into",
    "\t     JAMLOG: <p>   Append \"<base> <number>\" of each JAM message",
    "\t     PACE: none    Take serials without waiting for the clock",
};

}  // namespace

void InitPostConfig(POSTCONFIG &pc) {
  pc = POSTCONFIG{};
  pc.msg_kind = ECHOMAIL;
  pc.seen_by = true;
  pc.split_kb = 12;
  pc.attr = A_LOCAL;
}

int ShowHelp(bool more) {
  for (const char *line : kHelpLines) std::printf("%s\n", line);
  if (more) {
    for (const char *line : kMoreHelpLines) std::printf("%s\n", line);
  }
  return EXIT_HELP;
}

bool QuietRequested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (IsIntroducer(argv[i][0]) && Lower(argv[i][1]) == 'q' && argv[i][2] == '\0') return true;
  }
  return false;
}

bool VersionRequested(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) return true;
  }
  return false;
}

bool ProgramDirectory(POSTCONFIG &pc, const char *path) {
  std::string_view p(path);
  size_t sep = p.find_last_of("/\\");
  if (sep == std::string_view::npos || sep == 0) {
    CopyField(pc.program_dir, "./");
    return true;
  }
  std::string_view dir = p.substr(0, sep + 1);
  if (dir.size() > PATH_SIZE - 1) {
    pc.program_dir[0] = '\0';
    return false;
  }
  CopyField(pc.program_dir, dir);
  return true;
}

int ScanCommandLine(POSTCONFIG &pc, int argc, char **argv) {
  if (argc < 2) return ShowHelp();
  bool dir_fits = ProgramDirectory(pc, argv[0] != nullptr ? argv[0] : "");

  pc.text_path[0] = '\0';
  pc.area_path[0] = '\0';
  pc.origin_text[0] = '\0';
  DefaultPath(pc.config_path, pc.config_path_too_long, dir_fits, pc.program_dir, "Vanto.Cfg");
  DefaultPath(pc.list_path, pc.list_path_too_long, dir_fits, pc.program_dir, "Vanto.Lst");
  pc.config_default = true;
  pc.list_default = true;
  CopyField(pc.to_name, "All");
  std::snprintf(pc.from_name, sizeof pc.from_name, "Vanto/%s %s", OsPlatformTag(), VANTO_VERSION);
  CopyField(pc.subject, "Automated Posting");
  CopyField(pc.charset, "IBMPC");

  bool text_given = false;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!IsIntroducer(arg[0])) {
      ExplainNotASwitch(argv, i);
      return ShowHelp();
    }
    char letter = Lower(arg[1]);
    const char *value = letter != '\0' ? arg + 2 : arg + 1;
    switch (letter) {
      case 't':
        StorePath(pc.text_path, sizeof pc.text_path, pc.text_path_too_long, value, PATH_SIZE - 1);
        text_given = true;
        break;
      case 'c':
        StorePath(pc.config_path, sizeof pc.config_path, pc.config_path_too_long, value,
                  PATH_SIZE - 1);
        pc.config_default = false;
        break;
      case '@':
        pc.list_mode = true;
        if (*value != '\0') {
          StorePath(pc.list_path, sizeof pc.list_path, pc.list_path_too_long, value, PATH_SIZE - 1);
          pc.list_default = false;
        }
        break;
      case 'k':
        pc.kill_text = true;
        break;
      case '1':
        pc.first_line_subject = true;
        break;
      case 'q':
        pc.quiet = true;
        break;
      case '-':
        if (std::strcmp(value, "help") == 0) {
          // Asked for, so no failure: the run ends with exit 0.
          ShowHelp(true);
          return EXIT_HELP_ASKED;
        }
        Diagnose("unknown switch %s", arg);
        return ShowHelp();
      case 'a':
      case 'b':
      case 'd':
      case 'f':
      case 'h':
      case 'j':
      case 'l':
      case 'm':
      case 'n':
      case 'o':
      case 'p':
      case 's':
      case 'w':
        break;  // second pass
      case '?':
        return ShowHelp();
      default:
        Diagnose("unknown switch %.2s", arg);
        return ShowHelp();
    }
  }

  if (!text_given) {
    PrintError("No text file supplied");
    Diagnose("no -T given: name the text file to post (-T<file>, or -T- for standard input)");
    return EXIT_NOFILE;
  }
  pc.part_buffer = static_cast<char *>(front_alloc(PART_BUFFER_SIZE));
  if (pc.part_buffer == nullptr) {
    PrintError("Out of memory");
    return EXIT_NOMEMORY;
  }
  std::memset(pc.part_buffer, 0, PART_BUFFER_SIZE);
  return 0;
}

void ApplyCommandLine(POSTCONFIG &pc, int argc, char **argv) {
  char first[NAME_SIZE] = "";
  char last[NAME_SIZE] = "";
  bool subject_given = false;

  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    if (!IsIntroducer(arg[0]) || arg[1] == '\0') continue;
    const char *value = arg + 2;
    switch (Lower(arg[1])) {
      case 'm':
        StoreAreaPath(pc, value, PATH_SIZE - 1);
        pc.area_from_command_line = true;
        break;
      case 'a':
        // The command line's tags replace the files' ECHOTAG:; each -A adds.
        if (!pc.tags_from_command_line) pc.echo_tags.clear();
        pc.tags_from_command_line = true;
        AddEchoTags(pc.echo_tags, value);
        break;
      case 'n':
        ParseAddress(pc, value, pc.dest_addr);
        pc.msg_kind = MATRIX;
        NoteAddress(pc.dest_addr_bad, value, arg, AddressTextValid(value));
        break;
      case 'o':
        ParseAddress(pc, value, pc.origin_addr);
        if (pc.primary_addr.net == 0 && pc.primary_addr.node == 0) pc.primary_addr = pc.origin_addr;
        ++pc.address_count;
        NoteAddress(pc.origin_addr_bad, value, arg, OriginAddressValid(value, pc.origin_addr));
        break;
      case 'p': {
        pc.attr = A_LOCAL;
        ApplyAttrLetters(pc, value);
        std::string unknown = EscapeBytes(UnknownAttrLetters(value));
        if (!unknown.empty()) {
          Diagnose("%s: unknown attribute letters \"%s\" ignored", arg, unknown.c_str());
        }
        break;
      }
      case 'f':
        CopyField(first, value);
        UnderscoresToSpaces(first);
        break;
      case 'l':
        CopyField(last, value);
        UnderscoresToSpaces(last);
        break;
      case 'w':
        CopyField(pc.from_name, value);
        UnderscoresToSpaces(pc.from_name);
        break;
      case 'j':
        CopyField(pc.subject, value);
        subject_given = true;
        break;
      case 's':
        pc.split_kb = SplitValue(value);
        break;
      case 'h':
        CopyField(pc.charset, value);
        break;
      case 'b':
        pc.wait_seconds = WaitValue(value);
        break;
      case 'd':
        pc.dry_run = true;
        break;
      default:
        break;  // first pass, or not a switch
    }
  }

  if (subject_given) {
    // File names in a subject keep their underscores.
    if ((pc.attr & (A_FILE | A_FRQ | A_URQ)) == 0) UnderscoresToSpaces(pc.subject);
    pc.first_line_subject = false;  // the switch wins over -1
  }
  if (first[0] != '\0' || last[0] != '\0') {
    CopyField(pc.to_name, first);
    if (last[0] != '\0' && std::strcmp(last, "NLN") != 0) {
      size_t n = std::strlen(pc.to_name);
      if (n < NAME_SIZE - 1) {
        pc.to_name[n] = ' ';
        CopyField(pc.to_name + n + 1, NAME_SIZE - n - 1, last);
      }
    }
  }
}
