// Runs a built program in a directory of the test's choosing and captures
// what it prints and its exit code, for the end-to-end tests.
#ifndef VANTO_TESTS_RUN_BINARY_H
#define VANTO_TESTS_RUN_BINARY_H

#include <string>
#include <vector>

struct RunResult {
  int exit_code;    // the process status; 128 + signal when it was killed
  std::string out;  // everything written to standard output
  std::string err;  // everything written to standard error
};

// Runs program with the argument vector argv (argv[0] included, so a test
// decides what the program takes as its own path) in the directory dir.
// A run that takes longer than timeout_seconds is killed. The program finds
// no configuration place of the user's: HOME is dir, VANTO_CONFIG_DIR and
// XDG_CONFIG_HOME are unset; env then sets variables ("NAME=value").
RunResult RunBinary(const std::string &program, const std::vector<std::string> &argv,
                    const std::string &dir, int timeout_seconds = 60,
                    const std::vector<std::string> &env = {});

// Starts one run per argument vector at the same moment, in dir, and gives
// their exit codes in the same order (-1 for a run that did not end
// normally).
std::vector<int> RunBinariesAtOnce(const std::string &program,
                                   const std::vector<std::vector<std::string>> &argvs,
                                   const std::string &dir);

#endif  // VANTO_TESTS_RUN_BINARY_H
