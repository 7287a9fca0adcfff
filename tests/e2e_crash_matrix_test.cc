// The crash matrix: a two-part posting of the real vantop under strace, with
// every write-side system call it makes killed (SIGKILL) or failed (ENOSPC,
// EIO) at its Nth invocation, for every N the posting reaches. After each
// case: the messages of the interrupted run are whole or absent, every
// message stored before it is unchanged, the next run posts with exit 0, and
// ferrol check calls the area sound. Cases run in parallel, each in a fresh
// network namespace where the system allows one, so that the runs' MSGID
// serial claims (machine-wide names) never make them wait for each other.
// Squish runs twice: without a message limit, and with one that makes every
// posting delete the oldest messages too. A JAM base runs once: a run killed
// between a message's index record and its base header leaves a count that
// the next run recounts.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/json_reader.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kStrace = "/usr/bin/strace";
constexpr int kWorkers = 8;

// The system calls by which a posting changes files or gives them back.
const std::vector<std::string> kWriteSide = {"write",  "pwrite64",  "openat", "lseek",
                                             "fcntl",  "close",     "link",   "rename",
                                             "unlink", "ftruncate", "mkdir"};
const std::vector<std::string> kInjections = {"signal=KILL", "error=ENOSPC", "error=EIO"};

struct Format {
  const char *name;
  const char *area;    // the AREA: setting
  const char *listed;  // the area as ferrol names it
  int messageLimit;    // 0: none (Squish only: the base header's limit)
};

const char kText[] =
    "Line 01 of the posting that the crash matrix repeats after every fault.\n"
    "Line 02 of the posting that the crash matrix repeats after every fault.\n"
    "Line 03 of the posting that the crash matrix repeats after every fault.\n"
    "Line 04 of the posting that the crash matrix repeats after every fault.\n"
    "Line 05 of the posting that the crash matrix repeats after every fault.\n"
    "Line 06 of the posting that the crash matrix repeats after every fault.\n"
    "Line 07 of the posting that the crash matrix repeats after every fault.\n"
    "Line 08 of the posting that the crash matrix repeats after every fault.\n"
    "Line 09 of the posting that the crash matrix repeats after every fault.\n"
    "Line 10 of the posting that the crash matrix repeats after every fault.\n"
    "Line 11 of the posting that the crash matrix repeats after every fault.\n"
    "Line 12 of the posting that the crash matrix repeats after every fault.\n"
    "Line 13 of the posting that the crash matrix repeats after every fault.\n"
    "Line 14 of the posting that the crash matrix repeats after every fault.\n"
    "Line 15 of the posting that the crash matrix repeats after every fault.\n"
    "Line 16 of the posting that the crash matrix repeats after every fault.\n";

// The prefix that runs a command in a network namespace of its own, or
// nothing where none can be made.
std::vector<std::string> Isolation() {
  static const std::vector<std::string> prefix = [] {
    for (const char *flags : {"-n", "-rn"}) {
      std::vector<std::string> p = {"/usr/bin/unshare", flags};
      std::vector<std::string> probe = p;
      probe.push_back("/bin/true");
      if (access(p[0].c_str(), X_OK) == 0 && RunBinary(p[0], probe, "/").exit_code == 0) return p;
    }
    return std::vector<std::string>{};
  }();
  return prefix;
}

RunResult Isolated(std::vector<std::string> argv, const std::string &dir) {
  std::vector<std::string> full = Isolation();
  full.insert(full.end(), argv.begin(), argv.end());
  return RunBinary(full[0], full, dir, 90);
}

RunResult Post(const std::string &dir) {
  return Isolated({VANTOP_BINARY, "-Tpost.txt", "-CVanto.Cfg"}, dir);
}

RunResult Ferrol(const std::string &dir, std::vector<std::string> args) {
  args.insert(args.begin(), FERROL_BINARY);
  return RunBinary(FERROL_BINARY, args, dir, 60);
}

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The last line of a program's output that says something.
std::string LastLine(const std::string &out) {
  size_t end = out.find_last_not_of("\n");
  if (end == std::string::npos) return "";
  size_t start = out.rfind('\n', end);
  return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start + 1));
}

void SetMessageLimit(const std::string &dataFile, int limit) {
  std::fstream f(dataFile, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(124);  // the base header's message limit, 32 bits
  for (int i = 0; i < 4; ++i) f.put(static_cast<char>((limit >> (8 * i)) & 0xFF));
}

// One stored message as ferrol shows it, without what depends on where it
// stands in the area.
struct Shown {
  std::string subject;
  std::string identity;  // MSGID kludge
  std::string body;      // subject, names, text and trailer: what a part must hold whole
  std::string content;   // the body with the date and the control information
};

bool ShowAll(const std::string &dir, const Format &format, std::vector<Shown> *out,
             std::string *why) {
  RunResult list = Ferrol(dir, {"--json", "list", format.listed});
  JsonValue v;
  std::string error;
  if (list.exit_code != 0 || !ParseJson(list.out, &v, &error)) {
    *why = "ferrol list: exit " + std::to_string(list.exit_code) + " " + LastLine(list.out) +
           LastLine(list.err);
    return false;
  }
  for (const JsonValue &m : v["messages"].array) {
    std::string number = std::to_string(static_cast<long>(m["number"].number));
    RunResult show = Ferrol(dir, {"--json", "show", format.listed, number});
    JsonValue s;
    if (show.exit_code != 0 || !ParseJson(show.out, &s, &error)) {
      *why = "ferrol show " + number + ": " + LastLine(show.out) + LastLine(show.err);
      return false;
    }
    Shown shown;
    shown.subject = s["subject"].string;
    shown.body = s["subject"].string + "|" + s["from"].string + "|" + s["to"].string + "|";
    for (const JsonValue &t : s["text"].array) shown.body += t.string + "\n";
    shown.body += s["trailer"]["tear"].string + s["trailer"]["origin"].string;
    shown.content = shown.body + "|" + s["written"].string;
    for (const JsonValue &c : s["control"].array) {
      shown.content += "|" + c.string;
      if (c.string.rfind("MSGID:", 0) == 0) shown.identity = c.string;
    }
    out->push_back(shown);
  }
  return true;
}

class CrashMatrix : public testing::TestWithParam<Format> {
 protected:
  void SetUp() override {
#ifdef VANTO_NO_CRASH_MATRIX
    GTEST_SKIP() << "the crash matrix runs in the plain build only (VANTO_CRASH_MATRIX)";
#endif
    if (access(kStrace, X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    const Format &f = GetParam();
    templ_.Write("Vanto.Cfg",
                 std::string("ADDRESS: 2:280/5555\nFROM: Sysop\nSPLIT: 1\nAREA: ") + f.area + "\n");
    templ_.Write("post.txt", "An earlier message.\n");
    ASSERT_EQ(Post(templ_.path()).exit_code, 0);
    ASSERT_EQ(Post(templ_.path()).exit_code, 0);
    if (f.messageLimit != 0) SetMessageLimit(templ_.Path("base.sqd"), f.messageLimit);
    templ_.Write("post.txt", kText);
    std::string why;
    ASSERT_TRUE(ShowAll(templ_.path(), f, &earlier_, &why)) << why;
    ASSERT_EQ(earlier_.size(), 2u);

    // A clean posting in a copy: the parts as they must be stored, and how
    // often it makes each system call.
    TempDir clean;
    fs::copy(templ_.path(), clean.path(), fs::copy_options::recursive);
    RunResult traced = Isolated({kStrace, "-f", "-qq", "-o", clean.Path("trace"), VANTOP_BINARY,
                                 "-Tpost.txt", "-CVanto.Cfg"},
                                clean.path());
    ASSERT_EQ(traced.exit_code, 0) << traced.out << traced.err;
    std::vector<Shown> all;
    ASSERT_TRUE(ShowAll(clean.path(), f, &all, &why)) << why;
    for (const Shown &s : all) {
      if (s.subject.rfind("[", 0) == 0) parts_[s.subject] = s.body;
    }
    ASSERT_EQ(parts_.size(), 2u) << "the posting must make two parts";
    std::istringstream trace(ReadFile(clean.Path("trace")));
    std::string line;
    while (std::getline(trace, line)) {
      size_t at = line.find(' ');
      while (at != std::string::npos && line[at] == ' ') ++at;
      size_t paren = line.find('(', at);
      if (at == std::string::npos || paren == std::string::npos) continue;
      ++calls_[line.substr(at, paren - at)];
    }
  }

  // Runs one case; empty when it holds, else what went wrong.
  std::string RunCase(const std::string &call, int nth, const std::string &injection) {
    const Format &f = GetParam();
    TempDir dir;
    fs::copy(templ_.path(), dir.path(), fs::copy_options::recursive);
    const std::string inject = "inject=" + call + ":" + injection + ":when=" + std::to_string(nth);
    RunResult faulted = Isolated({kStrace, "-f", "-qq", "-o", "/dev/null", "-e", inject,
                                  VANTOP_BINARY, "-Tpost.txt", "-CVanto.Cfg"},
                                 dir.path());
    RunResult next = Post(dir.path());
    if (next.exit_code != 0) {
      return "next run: exit " + std::to_string(next.exit_code) + ": " + LastLine(next.out) +
             LastLine(next.err);
    }
    std::vector<Shown> after;
    std::string why;
    if (!ShowAll(dir.path(), f, &after, &why)) return why;
    // Every earlier message unchanged (a limit may have removed some).
    for (const Shown &e : earlier_) {
      auto same = std::find_if(after.begin(), after.end(),
                               [&](const Shown &a) { return a.identity == e.identity; });
      if (same == after.end() ? f.messageLimit == 0 : same->content != e.content) {
        return "earlier message " + e.identity + " changed or lost";
      }
    }
    // Every other message is one whole part, each part stored at most once
    // by the interrupted run and once by the next.
    std::map<std::string, int> stored;
    for (const Shown &a : after) {
      if (a.subject.rfind("[", 0) != 0) continue;
      auto part = parts_.find(a.subject);
      if (part == parts_.end() || a.body != part->second) return "cut message: " + a.subject;
      ++stored[a.subject];
    }
    for (const auto &[subject, body] : parts_) {
      if (f.messageLimit != 0) continue;
      if (stored[subject] > 2) return "part stored more than once a run: " + subject;
      if (stored[subject] < 1) return "the next run's part is missing";
      // A run that ends with exit 0 stored all it posted: failures are failures.
      if (faulted.exit_code == 0 && stored[subject] != 2) return "exit 0 but a part is missing";
    }
    for (const auto &e : fs::directory_iterator(dir.path())) {
      std::string name = e.path().filename().string();
      if (e.is_directory()) {
        for (const auto &m : fs::directory_iterator(e.path())) {
          std::string inner = m.path().filename().string();
          if (inner.size() > 4 && inner.substr(inner.size() - 4) == ".tmp") {
            return "leftover " + inner + " not removed";
          }
        }
      }
    }
    RunResult check = Ferrol(dir.path(), {"check", f.listed});
    if (check.exit_code != 0) return "ferrol check: " + check.out + LastLine(check.err);
    return "";
  }

  TempDir templ_;
  std::vector<Shown> earlier_;
  std::map<std::string, std::string> parts_;
  std::map<std::string, int> calls_;
};

TEST_P(CrashMatrix, EveryFaultLeavesTheAreaUsable) {
  struct Case {
    std::string call, injection;
    int nth;
  };
  std::vector<Case> cases;
  std::map<std::string, int> perInjection;
  for (const std::string &call : kWriteSide) {
    auto count = calls_.find(call);
    if (count == calls_.end()) continue;
    for (int n = 1; n <= count->second; ++n) {
      for (const std::string &injection : kInjections) {
        cases.push_back({call, injection, n});
        ++perInjection[injection];
      }
    }
  }
  ASSERT_GT(cases.size(), 30u);

  const auto start = std::chrono::steady_clock::now();
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) {
        const Case &c = cases[i];
        std::string failure = RunCase(c.call, c.nth, c.injection);
        if (failure.empty()) continue;
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back(c.call + ":" + c.injection + ":when=" + std::to_string(c.nth) + ": " +
                           failure);
      }
    });
  }
  for (std::thread &t : workers) t.join();
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start)
          .count();

  std::string sizes;
  for (const auto &[injection, n] : perInjection)
    sizes += " " + injection + " " + std::to_string(n);
  std::printf("crash matrix %s: %zu cases (%s) in %lld s\n", GetParam().name, cases.size(),
              sizes.c_str(), static_cast<long long>(seconds));
  std::sort(failures.begin(), failures.end());
  std::string all;
  for (const std::string &f : failures) all += f + "\n";
  EXPECT_TRUE(failures.empty()) << failures.size() << " of " << cases.size() << " cases fail:\n"
                                << all;
}

const Format kMsgDir = {"MsgDir", "area", "area", 0};
const Format kSquish = {"Squish", "$base", "$base", 0};
const Format kSquishLimited = {"SquishLimited", "$base", "$base", 3};
const Format kJam = {"Jam", "!base", "!base", 0};

INSTANTIATE_TEST_SUITE_P(Areas, CrashMatrix,
                         testing::Values(kMsgDir, kSquish, kSquishLimited, kJam),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
