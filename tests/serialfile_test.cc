// The MSGID serial file: what it stores, what it refuses to open or use,
// its bounded lock, and serials taken by processes at once.
#include "front/serialfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/scratch_dir.h"

namespace {

std::string Contents(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

class SerialFileTest : public ::testing::Test {
 protected:
  // Opens the serial file at path; the reason when it is refused.
  int Open(const std::string &path, std::string *why = nullptr) {
    const char *reason = "";
    int fd = OpenSerialFile(path.c_str(), &reason);
    if (why != nullptr) *why = reason;
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  void TearDown() override {
    for (int fd : fds_) close(fd);
  }

  ScratchDir dir_;
  std::string path_ = dir_ / "Vanto.Ser";
  std::vector<int> fds_;
};

// A new file is made whole for the group whatever the umask, below every
// serial, and then holds the last serial given: the candidate, or the last
// + 1 when that is larger.
TEST_F(SerialFileTest, KeepsTheLastSerialGiven) {
  mode_t saved = umask(077);
  int fd = Open(path_);
  umask(saved);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(Contents(path_), "00000000\n");
  size_t entries = 0;
  for (const auto &entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "Vanto.Ser") << "no temporary file stays";
    ++entries;
  }
  EXPECT_EQ(entries, 1u);

  struct Step {
    uint32_t candidate, serial;
    const char *stored;
  } steps[] = {
      {0x6b000000, 0x6b000000, "6b000000\n"},  // a new file takes the candidate
      {0x6b000000, 0x6b000001, "6b000001\n"},  // same second: the next one
      {0x5a000000, 0x6b000002, "6b000002\n"},  // a clock set back changes nothing
      {0x6b000100, 0x6b000100, "6b000100\n"},  // the clock ahead of the file
      {0xfffffffe, 0xfffffffe, "fffffffe\n"},
  };
  for (const Step &s : steps) {
    uint32_t serial = 0;
    const char *reason = "";
    ASSERT_TRUE(TakeFileSerial(fd, s.candidate, &serial, &reason)) << reason;
    EXPECT_EQ(serial, s.serial);
    EXPECT_EQ(Contents(path_), s.stored);
  }
  // A run after a restart opens the file anew and goes on from it.
  uint32_t serial = 0;
  const char *reason = "";
  ASSERT_TRUE(TakeFileSerial(Open(path_), 0xfffffffd, &serial, &reason));
  EXPECT_EQ(serial, 0xffffffffu);
  EXPECT_FALSE(TakeFileSerial(fd, 1, &serial, &reason)) << "no serial is left";
  EXPECT_STREQ(reason, "no serial is left above its last");
  EXPECT_EQ(Contents(path_), "ffffffff\n");
}

// A file that holds anything but one serial is never taken as none: that
// could hand out a serial again. An empty file is what is left when
// something cut it short, so the serials given before it are unknown too.
// Hex digits count in either case.
TEST_F(SerialFileTest, DamagedFileIsRefusedAndLeftAlone) {
  const char *kNoSerial = "it holds no serial (damaged)";
  const char *kEmpty = "it is empty, so the last serial given is unknown (damaged)";
  const struct {
    const char *text;
    const char *reason;
  } cases[] = {
      {"6b22baef", kNoSerial},     {"6b22baef\n\n", kNoSerial}, {"6b22bae\n\n", kNoSerial},
      {"garbage\n!", kNoSerial},   {"\n", kNoSerial},           {"6b22bag\n", kNoSerial},
      {"", kEmpty},
  };
  for (const auto &c : cases) {
    dir_.Write("Vanto.Ser", "6b000000\n");
    int fd = Open(path_);
    ASSERT_GE(fd, 0);
    dir_.Write("Vanto.Ser", c.text);  // damaged while a run has it open
    uint32_t serial = 0;
    const char *reason = "";
    EXPECT_FALSE(TakeFileSerial(fd, 0x6b000000, &serial, &reason)) << c.text;
    EXPECT_STREQ(reason, c.reason);
    EXPECT_EQ(Contents(path_), c.text);
    std::string why;
    EXPECT_LT(Open(path_, &why), 0) << c.text;
    EXPECT_EQ(why, c.reason);
  }
  dir_.Write("Vanto.Ser", "6B22BAEF\n");
  uint32_t serial = 0;
  const char *reason = "";
  EXPECT_TRUE(TakeFileSerial(Open(path_), 0x6b000000, &serial, &reason)) << reason;
  EXPECT_EQ(serial, 0x6b22baf0u);
}

// What stands in the file's place is refused at once, without following a
// link, waiting on a pipe or writing anywhere.
TEST_F(SerialFileTest, RefusesWhatIsNotItsOwnRegularFile) {
  std::string target = dir_.Write("target", "precious");
  ASSERT_EQ(symlink(target.c_str(), (dir_ / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0660), 0);
  ASSERT_EQ(mkdir((dir_ / "dir").c_str(), 0770), 0);
  std::string open = dir_.Write("open", "");
  ASSERT_EQ(chmod(open.c_str(), 0666), 0);
  struct Case {
    std::string path;
    const char *reason;
  } cases[] = {
      {dir_ / "link", "a symbolic link"}, {dir_ / "fifo", "not a regular file"},
      {dir_ / "dir", "Is a directory"},   {dir_ / "missing/Vanto.Ser", "No such file or directory"},
      {open, "any user may write it"},    {dir_.path() + "/", "names a directory, not a file"},
  };
  for (const Case &c : cases) {
    std::string why;
    EXPECT_LT(Open(c.path, &why), 0) << c.path;
    EXPECT_EQ(why, c.reason) << c.path;
  }
  EXPECT_EQ(Contents(target), "precious");
}

// In a directory every user may write, a file another user left there is
// not trusted; one of this user's own, or of the directory's owner, is.
TEST_F(SerialFileTest, RefusesAFilePlantedInASharedDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to give a file to another user";
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  std::string planted = dir_.Write("Vanto.Ser", "6b000000\n");
  ASSERT_EQ(chmod(planted.c_str(), 0660), 0);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  std::string why;
  EXPECT_LT(Open(planted, &why), 0);
  EXPECT_EQ(why, "owned by another user in a directory any user may write");
  ASSERT_EQ(chown(planted.c_str(), 0, 0), 0);
  EXPECT_GE(Open(planted), 0);
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  EXPECT_GE(Open(planted), 0) << "a directory only its owner writes is the owner's choice";
}

// Another process that keeps the lock holds a run up for the bounded wait
// only, and the file stays as it was.
TEST_F(SerialFileTest, LockHeldElsewhereEndsTheWait) {
  int fd = Open(path_);
  ASSERT_GE(fd, 0);
  std::string path = path_;
  ChildProcess holder([&](const Channel &parent) {
    int own = open(path.c_str(), O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    if (own < 0 || fcntl(own, F_SETLK, &lock) != 0) return 1;
    parent.Send('l');
    parent.Receive();
    return 0;
  });
  ASSERT_EQ(holder.channel().Receive(), 'l');
  uint32_t serial = 0;
  const char *reason = "";
  EXPECT_FALSE(TakeFileSerial(fd, 0x6b000000, &serial, &reason));
  EXPECT_STREQ(reason, "another process held it locked for over 2 seconds");
  EXPECT_EQ(Contents(path_), "00000000\n");
  holder.channel().Send('x');
  EXPECT_EQ(holder.Finish(), 0);
  EXPECT_TRUE(TakeFileSerial(fd, 0x6b000000, &serial, &reason));
}

// Processes that take serials at once from the same candidate each get
// serials no other process got.
TEST_F(SerialFileTest, ProcessesAtOnceNeverShareASerial) {
  const int kProcs = 6, kEach = 20;
  std::vector<std::unique_ptr<ChildProcess>> kids;
  for (int i = 0; i < kProcs; ++i) {
    std::string out = dir_ / ("serials-" + std::to_string(i));
    std::string path = path_;
    kids.push_back(std::make_unique<ChildProcess>([=](const Channel &parent) {
      const char *reason = "";
      int fd = OpenSerialFile(path.c_str(), &reason);
      if (fd < 0) return 1;
      parent.Receive();  // start together
      std::ofstream f(out);
      for (int k = 0; k < kEach; ++k) {
        uint32_t serial = 0;
        if (!TakeFileSerial(fd, 0x6b000000, &serial, &reason)) return 2;
        f << serial << "\n";
      }
      return 0;
    }));
  }
  for (auto &k : kids) k->channel().Send('g');
  for (auto &k : kids) EXPECT_EQ(k->Finish(), 0);
  std::set<uint32_t> seen;
  for (int i = 0; i < kProcs; ++i) {
    std::ifstream f(dir_ / ("serials-" + std::to_string(i)));
    uint32_t s;
    while (f >> s) EXPECT_TRUE(seen.insert(s).second) << s << " handed out twice";
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kProcs * kEach));
  EXPECT_EQ(*seen.begin(), 0x6b000000u);
  EXPECT_EQ(*seen.rbegin(), 0x6b000000u + kProcs * kEach - 1);
}

}  // namespace
