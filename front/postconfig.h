// The posting front end's settings and run state: one POSTCONFIG for the
// whole run, filled from built-in defaults, the configuration file, the head
// of the text file and the command line, in that order of precedence.
#ifndef VANTO_POSTCONFIG_H
#define VANTO_POSTCONFIG_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Message kinds.
enum : int { ECHOMAIL = 1, CONFERENCE = 2, LOCAL = 3, MATRIX = 4 };

constexpr size_t DOMAIN_SIZE = 64;  // 63 characters and a NUL

struct DOMAINADDR {
  uint16_t zone;
  uint16_t net;
  uint16_t node;
  uint16_t point;
  char domain[DOMAIN_SIZE];
};

// Field sizes: the longest text plus its NUL.
constexpr size_t PATH_SIZE = 80;        // 79 characters
constexpr size_t NAME_SIZE = 36;        // 35 characters
constexpr size_t SUBJECT_SIZE = 72;     // 71 characters
constexpr size_t ORIGIN_SIZE = 60;      // 59 characters
constexpr size_t CHARSET_SIZE = 51;     // 50 characters
constexpr size_t AREA_CONFIG_MAX = 78;  // what "AREA:" may carry

// The part buffer's first size; an unsplit text larger than it grows it.
constexpr size_t PART_BUFFER_SIZE = 17024;
// An address text that does not parse, quoted, and the place it came from.
constexpr size_t ADDRESS_NOTE_SIZE = 160;
constexpr size_t TEARLINE_SIZE = 71;  // 70 characters after "--- "

struct POSTCONFIG {
  // Settings.
  char program_dir[PATH_SIZE];
  char text_path[PATH_SIZE];
  char config_path[PATH_SIZE];
  char list_path[PATH_SIZE];
  bool list_mode;
  bool kill_text;
  char to_name[NAME_SIZE];
  char from_name[NAME_SIZE];
  char subject[SUBJECT_SIZE];
  char origin_text[ORIGIN_SIZE];
  char area_path[PATH_SIZE];
  char charset[CHARSET_SIZE];
  DOMAINADDR primary_addr;
  DOMAINADDR origin_addr;
  DOMAINADDR dest_addr;
  int address_count;
  int msg_kind;
  int32_t fake_net;
  bool seen_by;
  int split_kb;
  uint32_t attr;
  bool first_line_subject;      // -1: the body's first line becomes the subject
  char serial_path[PATH_SIZE];  // the MSGID serial file; empty: the default
  bool no_serial_file;          // SERIALFILE: NONE, serials claimed instead

  // Unattended runs.
  int wait_seconds;              // WAIT:, -B: how long to retry a busy area; 0 fails at once
  bool quiet;                    // -Q: nothing on standard output unless the run fails
  bool dry_run;                  // -D: show the messages instead of writing them
  char log_path[PATH_SIZE];      // LOG: a file that gets a line per run and per message
  bool tzutc;                    // TZUTC: yes adds the TZUTC kludge
  char tearline[TEARLINE_SIZE];  // TEARLINE: the text after "--- "; empty for the default

  // Areas by echo tag, and what the tosser is told.
  std::vector<std::string> echo_tags;   // -A, ECHOTAG:: the areas, looked up in area_lists
  bool tags_from_command_line;          // an -A was seen: it replaces the files' ECHOTAG:
  bool area_from_command_line;          // -M was given: it wins over every tag
  std::vector<std::string> area_lists;  // AREAS:, searched in order
  char echolog_path[PATH_SIZE];         // ECHOLOG: a tag per line per area stored into
  char jamlog_path[PATH_SIZE];          // JAMLOG: "<base> <number>" per JAM message stored
  bool pace_none;                       // PACE: none: serials without the clock's next second

  // Paths too long for their fields. They are not cut but refused, each where
  // its file is first used.
  bool text_path_too_long;
  bool config_path_too_long;
  bool list_path_too_long;
  bool area_path_too_long;
  bool serial_path_too_long;

  // No -C, no -@ with a name: the default file is looked for in the
  // configuration places, the program directory first.
  bool config_default;
  bool list_default;

  // The origin and destination address texts in force that do not parse,
  // quoted, with the place they came from ("\"x\" (Vanto.Cfg:2)"); empty
  // when the address is sound. A later setting that parses clears them.
  char origin_addr_bad[ADDRESS_NOTE_SIZE];
  char dest_addr_bad[ADDRESS_NOTE_SIZE];

  // Run state: the loaded text.
  char **lines;  // table of line_capacity entries once loaded, grown as needed
  size_t line_count;
  size_t line_capacity;
  size_t text_total;

  // Run state: the posting.
  char *part_buffer;  // part_size bytes, PART_BUFFER_SIZE at first
  size_t part_size;
  size_t part_length;
  size_t next_line;
  time_t posting_time;
  uint32_t msgid_serial;
  unsigned split_id;
};

#endif  // VANTO_POSTCONFIG_H
