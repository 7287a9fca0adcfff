// Runs the program's main in a forked child, in a given directory with its
// standard output sent to a file, while the system-call table makes the nth
// write short: how the end-to-end tests reach a full disk in the middle of a
// posting.
#ifndef VANTO_TESTS_RUN_MAIN_H
#define VANTO_TESTS_RUN_MAIN_H

#include <string>
#include <vector>

// The child's exit code, or -1 when it did not end normally.
int RunMainWithShortWrite(const std::string &dir, std::vector<std::string> args,
                          const std::string &outPath, int nthWrite);

#endif  // VANTO_TESTS_RUN_MAIN_H
