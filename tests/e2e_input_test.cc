// End-to-end runs of the built program on its inputs: texts of any length
// posted whole, names lists and addresses checked before the area is
// touched, paths that name the wrong kind of file refused, the places the
// default configuration is looked for, and the lines on standard error that
// explain a failure or an ignored setting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/console_text.h"
#include "tests/support/run_binary.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vantop_test.h"

namespace {

const char kConfig[] =
    "ADDRESS: 2:280/5555\n"
    "AREA: area\n"
    "ORIGIN: Test origin\n"
    "FROM: Sysop\n";

const std::string kDone = "\nDone! (exit 0)\n";
const std::string kTrailer =
    "\r--- Vanto/UNX v1.22\r * Origin: Test origin (2:280/5555)\rSEEN-BY: 280/5555\r";

std::string Reason(int err) { return std::strerror(err); }

std::string Progress(const std::string &area, int parts) {
  std::string s = "Writing " + area + "  01/0" + std::to_string(parts) + " ";
  for (int i = 1; i <= parts; ++i) {
    s += "\b\b\b\b\b\b0" + std::to_string(i) + "/0" + std::to_string(parts) + " ";
  }
  return s + "\n";
}

// The text of a stored *.MSG message: behind the 190-byte header and the
// kludge lines, up to its NUL.
std::string StoredText(const std::string &file) {
  size_t at = 190;
  while (at < file.size() && file[at] == '\x01') at = file.find('\r', at) + 1;
  return file.substr(at, file.find('\0', at) - at);
}

class Inputs : public VantopTest {
 protected:
  void MakeDir(const std::string &name) { ASSERT_EQ(mkdir(dir_.Path(name).c_str(), 0755), 0); }
};

}  // namespace

// Split size 0 is no splitting: a text far larger than one part is posted
// whole as one message, whichever way the 0 is given.
TEST_F(Inputs, SplitZeroPostsTheWholeText) {
  std::string text;
  std::string stored;
  for (int i = 0; i < 800; ++i) {
    std::string line = std::to_string(1000 + i) + std::string(69, 'a' + i % 26);
    text += line + "\n";
    stored += line + "\r";
  }
  ASSERT_EQ(text.size(), 59200u);
  dir_.Write("t.txt", text);
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("zero.cfg", std::string(kConfig) + "SPLIT: 0\n");
  const std::vector<std::vector<std::string>> cases = {
      {"-S0", "-Ma0"}, {"-Sabc", "-Ma1"}, {"-Czero.cfg", "-Ma2"}};
  for (const auto &args : cases) {
    std::vector<std::string> run = {"-Tt.txt"};
    run.insert(run.end(), args.begin(), args.end());
    RunResult r = Run(run);
    const std::string area = args.back().substr(2);
    EXPECT_EQ(r.exit_code, 0) << area;
    EXPECT_EQ(r.out, kBanner + "Reading t.txt\n" + Progress(area, 1) + kDone) << area;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(Files(area), std::vector<std::string>{"2.msg"});
    std::string file = dir_.Read(area + "/2.msg");
    EXPECT_EQ(StoredText(file), stored + kTrailer) << area;
    EXPECT_EQ(file.back(), '\0');
  }
}

// Every line of a text past ten thousand lines is posted, over the parts.
TEST_F(Inputs, EveryLineOfALongTextIsPosted) {
  std::string text;
  std::string stored;
  for (int i = 0; i < 12000; ++i) {
    text += std::to_string(i % 10) + "\n";
    stored += std::to_string(i % 10) + "\r";
  }
  dir_.Write("t.txt", text);
  dir_.Write("Vanto.Cfg", kConfig);
  RunResult r = Run({"-Tt.txt", "-S16", "-N2:280/1"});  // netmail: no trailer
  EXPECT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(Files("area"), (std::vector<std::string>{"2.msg", "3.msg"}));
  EXPECT_EQ(StoredText(dir_.Read("area/2.msg")) + StoredText(dir_.Read("area/3.msg")), stored);
}

// NUL bytes in a text's lines (a head line, a body line, the second piece
// of a long line) are dropped and the rest of each line is posted; the
// first five lines that held any are named on standard error, the others
// counted.
TEST_F(Inputs, NulBytesAreDroppedAndTheRestOfTheLineKept) {
  using namespace std::string_literals;
  std::string text =
      "TO: Jo\0e\n\0Hello\0 world\0\nplain\n"s + std::string(4095, 'x') + "\0tail\n"s;
  for (int i = 0; i < 6; ++i) text += "n\0N\n"s;
  dir_.Write("t.txt", text);
  dir_.Write("Vanto.Cfg", kConfig);
  RunResult r = Run({"-Tt.txt", "-S0", "-N2:280/1"});  // netmail: no trailer
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string dropped = ": NUL bytes dropped from the line; the text after them is kept\n";
  EXPECT_EQ(r.err, "vantop: t.txt:1" + dropped + "vantop: t.txt:2" + dropped + "vantop: t.txt:4" +
                       dropped + "vantop: t.txt:5" + dropped + "vantop: t.txt:6" + dropped +
                       "vantop: t.txt: NUL bytes dropped from 4 more lines\n");
  ASSERT_EQ(Files("area"), (std::vector<std::string>{"2.msg"}));
  const std::string message = dir_.Read("area/2.msg");
  EXPECT_EQ(message.substr(36, 4), "Joe\0"s);
  std::string stored = "Hello world\rplain\r" + std::string(4095, 'x') + "\rtail\r";
  for (int i = 0; i < 6; ++i) stored += "nN\r";
  EXPECT_EQ(StoredText(message), stored);
}

// Addresses that do not parse are refused before the area is touched: the
// origin with exit 4, a destination (switch, setting or list entry) with 9.
TEST_F(Inputs, AddressesThatDoNotParse) {
  dir_.Write("t.txt", "Hello\n");
  dir_.Write("net.txt", "NETMAIL: 1:2/x\nHello\n");
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("garbage.cfg", "ADDRESS: garbage\nAREA: area\n");
  dir_.Write("matrix.cfg", std::string(kConfig) + "MSGTYPE: MATRIX\n");
  dir_.Write("bad.lst", "Ann,2:280/1\n; the next one is wrong\nBob, zz \n");
  const std::string form =
      "vantop: an address is zone:net/node[.point][@domain], the numbers in digits\n";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-Tt.txt", "-Cgarbage.cfg"},
       4,
       ErrorText("Origin address \"garbage\" (garbage.cfg:1) not valid"),
       form},
      {{"-Tt.txt", "-O0:0/0"}, 4, ErrorText("Origin address \"0:0/0\" (-O0:0/0) not valid"), form},
      {{"-Tt.txt", "-Nfoo"}, 9, ErrorText("Destination address \"foo\" (-Nfoo) not valid"), form},
      {{"-Tt.txt", "-N2:70000/1"},
       9,
       ErrorText("Destination address \"2:70000/1\" (-N2:70000/1) not valid"),
       form},
      {{"-Tnet.txt"},
       9,
       ErrorText("Destination address \"1:2/x\" (net.txt:1) not valid"),
       "vantop: net.txt:1: NETMAIL: 1:2/x taken from the text's head; end a head with END OF "
       "CONFIG\n" +
           form},
      {{"-Tt.txt", "-Cmatrix.cfg", "-@bad.lst"},
       9,
       "Reading bad.lst\n" + ErrorText("Names list address not valid"),
       "vantop: bad.lst:3: address \"zz\" of Bob does not parse\n"},
  };
  for (const Case &c : cases) {
    RunResult r = Run(c.args);
    const std::string reading = "Reading " + c.args[0].substr(2) + "\n";
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(r.out, kBanner + reading + c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
    EXPECT_FALSE(dir_.Exists("area")) << c.args.back();
  }

  // A later setting that parses replaces one that did not.
  RunResult r = Run({"-Tt.txt", "-Cgarbage.cfg", "-O2:280/5555", "-N1:2/3"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// A directory named as the text or configuration file is refused as a
// missing file, with the reason; a Squish path without a base name is
// refused before any file is made.
TEST_F(Inputs, PathsThatNameTheWrongKindOfThing) {
  dir_.Write("t.txt", "Hello\n");
  dir_.Write("Vanto.Cfg", kConfig);
  MakeDir("d");
  const std::string isdir = Reason(EISDIR);
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out;
    std::string err;
  } cases[] = {
      {{"-Td"}, 3, "Reading d\n" + ErrorText("Text file not found"), "vantop: d: " + isdir + "\n"},
      {{"-Tt.txt", "-Cd"},
       3,
       ErrorText("Configuration file not found"),
       "vantop: d: " + isdir + "\n"},
      {{"-Tt.txt", "-M$"},
       5,
       "Reading t.txt\n" + ErrorText("Message base open failed with error code 5"),
       "vantop: $: no base name after the $ (a Squish base is $path/name)\n"},
      {{"-Tt.txt", "-M$d/"},
       5,
       "Reading t.txt\n" + ErrorText("Message base open failed with error code 5"),
       "vantop: $d/: no base name after the $ (a Squish base is $path/name)\n"},
  };
  for (const Case &c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(r.out, kBanner + c.out) << c.args.back();
    EXPECT_EQ(r.err, c.err) << c.args.back();
  }
  EXPECT_EQ(Files("."), (std::vector<std::string>{"Vanto.Cfg", "d", "t.txt"}));
  EXPECT_TRUE(Files("d").empty());

  // A directory as the names list: "List file not found!", nothing posted.
  RunResult r = Run({"-Tt.txt", "-@d"});
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nReading d\n" + ErrorText("List file not found"));
  EXPECT_EQ(r.err, "vantop: d: " + isdir + "\n");
  EXPECT_TRUE(Files("area").empty());
}

// Ignored settings are named with their file and line; the run goes on.
TEST_F(Inputs, WarningsNameTheSettingAndItsLine) {
  dir_.Write("Vanto.Cfg", std::string(kConfig) +
                              "SUBJECT: Rules\n"    // line 5
                              "ATTR: pxq\n"         // line 6
                              "NOSEENBY:\n"         // line 7
                              "MSGTYPE: netmail\n"  // line 8
                              "; comment\n"
                              "END OF CONFIG\n");
  dir_.Write("t.txt", "TO: Joe\nFORM: Sysop\nHello\n");
  RunResult r = Run({"-Tt.txt", "-Pcw"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "vantop: ./Vanto.Cfg:5: unknown keyword \"SUBJECT:\", line ignored\n"
            "vantop: ./Vanto.Cfg:6: unknown attribute letters \"xq\" ignored\n"
            "vantop: ./Vanto.Cfg:7: NOSEENBY: has no value, line ignored\n"
            "vantop: ./Vanto.Cfg:8: MSGTYPE: does not take \"netmail\", line ignored\n"
            "vantop: t.txt:2: unknown keyword \"FORM:\", the text starts here\n"
            "vantop: -Pcw: unknown attribute letters \"w\" ignored\n");
  EXPECT_EQ(StoredText(dir_.Read("area/2.msg")), "FORM: Sysop\rHello\r" + kTrailer);

  // A body that does not look like settings draws no warning.
  dir_.Write("Vanto.Cfg", kConfig);
  dir_.Write("t.txt", "Hello: all\nsecond line\n");
  r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// The built-in origin text is used only when nothing set one, with one
// warning however many messages are posted.
TEST_F(Inputs, DefaultOriginIsWarnedOnce) {
  dir_.Write("Vanto.Cfg", "ADDRESS: 2:280/5555\nAREA: area\n");
  dir_.Write("Vanto.Lst", "Ann\nBob\n");
  dir_.Write("t.txt", "Hello\n");
  RunResult r = Run({"-Tt.txt", "-@"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "vantop: no ORIGIN: set and no origin file for area: the default origin text "
            "is used\n");
  EXPECT_EQ(Files("area"), (std::vector<std::string>{"2.msg", "3.msg"}));

  dir_.Write("area/ORIGIN.", "From the origin file\n");
  r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// Why the area could not be opened: a missing AREA:, a base that another
// program holds locked.
TEST_F(Inputs, AreaOpenFailuresAreExplained) {
  dir_.Write("t.txt", "Hello\n");
  dir_.Write("noarea.cfg", "ADDRESS: 2:280/5555\nMSGTYPE: LOCAL\n");
  RunResult r = Run({"-Tt.txt", "-Cnoarea.cfg"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err, "vantop: no AREA: set in noarea.cfg and no -M given\n");
  // Refused before the serial file is made beside that configuration, and
  // by a dry run the same way.
  EXPECT_FALSE(dir_.Exists("Vanto.Ser"));
  RunResult dry = Run({"-Tt.txt", "-Cnoarea.cfg", "-D"});
  EXPECT_EQ(dry.exit_code, 5);
  EXPECT_EQ(dry.out, r.out);
  EXPECT_EQ(dry.err, r.err);

  dir_.Write("Vanto.Cfg", std::string(kConfig) + "AREA: $base\n");
  ASSERT_EQ(Run({"-Tt.txt"}).exit_code, 0);
  const std::string data = dir_.Path("base.sqd");
  ChildProcess holder([&](const Channel &parent) { return HoldAreaLock(data, parent); });
  ASSERT_EQ(holder.channel().Receive(), '1');
  r = Run({"-Tt.txt"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out,
            kBanner + "Reading t.txt\n" + ErrorText("Message base open failed with error code 5"));
  EXPECT_EQ(r.err, "vantop: $base: locked by another program\n");
  EXPECT_EQ(holder.Finish(), 0);
}

// Without -C the configuration is looked for in the program's directory,
// then $VANTO_CONFIG_DIR, $XDG_CONFIG_HOME/vanto (~/.config/vanto without
// it) and the installation's etc/vanto; the names list likewise. Each
// configuration names an area that cannot be made, so the run shows which
// one it read and ends at the open.
TEST_F(Inputs, ConfigurationSearchOrder) {
  dir_.Write("t.txt", "Hello\n");
  auto config = [](const std::string &area) {
    return "ADDRESS: 2:280/5555\nMSGTYPE: LOCAL\nAREA: none/" + area + "\n";
  };
  for (const char *sub : {"env", ".config", ".config/vanto", "xdg", "xdg/vanto"}) MakeDir(sub);
  dir_.Write("env/Vanto.Cfg", config("envarea"));
  dir_.Write(".config/vanto/Vanto.Cfg", config("homearea"));
  dir_.Write("xdg/vanto/Vanto.Cfg", config("xdgarea"));
  const std::string env = "VANTO_CONFIG_DIR=" + dir_.Path("env");
  const std::string xdg = "XDG_CONFIG_HOME=" + dir_.Path("xdg") + "/";
  struct Case {
    std::vector<std::string> env;
    std::string area;
  } cases[] = {
      {{env, xdg}, "envarea"},
      {{xdg}, "xdgarea"},
      {{"XDG_CONFIG_HOME="}, "homearea"},
      {{}, "homearea"},
  };
  for (const Case &c : cases) {
    RunResult r = Run({"-Tt.txt"}, RunOptions().Env(c.env));
    EXPECT_EQ(r.exit_code, 5) << c.area;
    EXPECT_EQ(r.err, "vantop: none/" + c.area + ": " + Reason(ENOENT) + "\n");
  }

  // The program's directory comes first; the list is looked for the same
  // way (an entry an echomail posting refuses shows which list was read).
  dir_.Write("Vanto.Cfg", std::string(kConfig));
  dir_.Write("env/Vanto.Lst", "Ann,2:280/1\n");
  RunResult r = Run({"-Tt.txt", "-@"}, RunOptions().Env({env}));
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(r.out, kBanner + "Reading t.txt\nReading " + dir_.Path("env") + "/Vanto.Lst\n" +
                       ErrorText("Names list holds netmail entries; use a netmail area"));

  // Found nowhere: every place is named.
  std::filesystem::remove_all(dir_.Path(".config"));
  std::filesystem::remove(dir_.Path("Vanto.Cfg"));
  std::filesystem::remove(dir_.Path("xdg/vanto/Vanto.Cfg"));
  std::filesystem::remove(dir_.Path("env/Vanto.Cfg"));
  r = Run({"-Tt.txt"}, RunOptions().Env({env, xdg}));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, kBanner + ErrorText("Configuration file not found"));
  EXPECT_EQ(r.err, "vantop: Vanto.Cfg not found; looked for ./Vanto.Cfg, " + dir_.Path("env") +
                       "/Vanto.Cfg, " + dir_.Path("xdg") +
                       "/vanto/Vanto.Cfg, " VANTO_SYSCONF_DIR "/Vanto.Cfg\n");
}
