// The input files besides the configuration: the text file (its head of
// settings and its body, kept as CR-ended lines), the origin file, and the
// opening and line rules of the names list.
#ifndef VANTO_TEXTFILE_H
#define VANTO_TEXTFILE_H

#include <cstdio>

#include "front/postconfig.h"

// Loads text_path into lines. 1 when loaded, 0 when the file cannot be
// opened, -1 when memory for a line was refused ("Out of memory!" already
// printed; the lines loaded so far stay for FinishRun to release).
int LoadTextFile(POSTCONFIG &pc);

// -T-: the text comes from standard input (head and body alike) and is
// never deleted.
bool TextFromStandardInput(const POSTCONFIG &pc);

// Reads the area's origin file into origin_text. 1 when the file was
// opened, 0 when not.
int ReadOriginFile(POSTCONFIG &pc);

// For -1: the body's first line becomes the subject (its first 71
// characters, trailing blanks removed) and leaves the text. An empty body
// changes nothing.
void SubjectFromFirstLine(POSTCONFIG &pc);

// What opening the names list gives; PostNamesList hands a failure on to the
// driver, which prints the matching message and ends with exit code 6.
enum : int {
  LIST_OPENED = 0,
  LIST_NOT_FOUND = 6,      // "List file not found!"
  LIST_PATH_TOO_LONG = 7,  // "List file path too long!"
};

// Prints "Reading <list_path>" and opens the names list; null with result
// set when it cannot be opened or its path was too long to hold.
FILE *OpenNamesList(POSTCONFIG &pc, int &result);

// True for a names-list comment: its first non-blank character is ";" or
// "%", as in the configuration file.
bool IsNamesListComment(const char *line);

// Applies one names-list line: a comma makes the entry MATRIX netmail to the
// address after it, no comma restores base_kind. True when the line names a
// recipient (to_name then holds it); false for an empty name or a comment,
// which change nothing.
bool ApplyNamesListLine(POSTCONFIG &pc, const char *line, int base_kind);

#endif  // VANTO_TEXTFILE_H
