// The fixture the end-to-end tests share: a fresh directory of the test's
// own, runs of the real program in it, and the seconds the last run began and
// ended, against which the clock's bytes it stored are checked.
#ifndef VANTO_TESTS_VANTOP_TEST_H
#define VANTO_TESTS_VANTOP_TEST_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

// How one run is made; the defaults are a plain run of vantop. Set what
// differs in a chain: RunOptions().Env({"TZ=UTC"}).Err("").
struct RunOptions {
  std::vector<std::string> env;     // variables set for the run ("NAME=value")
  std::string argv0 = "vantop";     // what the program takes as its own path
  int timeout_seconds = 60;         // a run still going then is killed
  std::vector<std::string> prefix;  // a program to run it under (strace) and its arguments
  std::optional<std::string> err;   // what standard error must carry exactly

  RunOptions &Env(std::vector<std::string> v) {
    env = std::move(v);
    return *this;
  }
  RunOptions &Argv0(std::string v) {
    argv0 = std::move(v);
    return *this;
  }
  RunOptions &Timeout(int seconds) {
    timeout_seconds = seconds;
    return *this;
  }
  RunOptions &Prefix(std::vector<std::string> v) {
    prefix = std::move(v);
    return *this;
  }
  RunOptions &Err(std::string v) {
    err = std::move(v);
    return *this;
  }
};

// On testing::Test, or on testing::TestWithParam for a fixture whose runs
// differ by a parameter (VantopTest is the plain one).
template <class Base>
class VantopFixture : public Base {
 protected:
  // Runs the program with args in the test's directory. Standard error must
  // be exactly options.err when that is given, and else empty when the
  // fixture expects quiet runs (quiet_).
  RunResult Run(std::vector<std::string> args, const RunOptions &options = {}) {
    const std::string program = program_.empty() ? std::string(VANTOP_BINARY) : program_;
    if (options.prefix.empty()) {
      args.insert(args.begin(), options.argv0);
    } else {
      args.insert(args.begin(), program);
      args.insert(args.begin(), options.prefix.begin(), options.prefix.end());
    }
    from_ = time(nullptr);
    RunResult r = RunBinary(options.prefix.empty() ? program : options.prefix[0], args, dir_.path(),
                            options.timeout_seconds, options.env);
    to_ = time(nullptr);
    if (options.err) {
      EXPECT_EQ(r.err, *options.err);
    } else if (quiet_) {
      EXPECT_EQ(r.err, "");
    }
    return r;
  }

  // The names in a directory of the test's, sorted.
  std::vector<std::string> Files(const std::string &sub) const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(dir_.Path(sub))) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The MSGID serial (eight hex digits) at at in actual: checked to be a
  // second of the last run, then copied into expected so that the rest
  // compares byte for byte.
  void TakeSerial(const std::string &actual, std::string &expected, size_t at) {
    const unsigned long serial = std::strtoul(actual.substr(at, 8).c_str(), nullptr, 16);
    EXPECT_GE(static_cast<time_t>(serial), from_) << "at " << at;
    EXPECT_LE(static_cast<time_t>(serial), to_ + 2) << "at " << at;
    expected.replace(at, 8, actual.substr(at, 8));
  }

  TempDir dir_;
  time_t from_ = 0, to_ = 0;  // the seconds the last run began and ended
  bool quiet_ = false;        // every run must leave standard error empty
  std::string program_;       // the program run; empty: this build's vantop
};

using VantopTest = VantopFixture<testing::Test>;

#endif  // VANTO_TESTS_VANTOP_TEST_H
