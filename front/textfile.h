// The input files besides the configuration and the names list: the text
// file (its head of settings and its body, kept as CR-ended lines) and the
// origin file.
#ifndef VANTO_TEXTFILE_H
#define VANTO_TEXTFILE_H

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

#endif  // VANTO_TEXTFILE_H
