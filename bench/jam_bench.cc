// JAM bases: messages posted per second through the library into bases of
// 0, 100,000 and 1,000,000 messages, beside a floor measured in the same run
// (the same bytes written with plain system calls: text, header and index
// record appended, the base header rewritten); one posting per open as a run
// of the program makes it; and ferrol list of a 100,000-message base beside
// a sequential read of its index and header files. Bases are written with
// the record writers in a scratch directory and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"
#include "msgbase/msgbase.h"
#include "msgbase/structrw/jamrec.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t kControl = 60;
constexpr uint32_t kText = 1000;
constexpr uint32_t kListMessages = 100000;

void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "jam_bench: %s failed\n", what);
    std::exit(1);
  }
}

void Field(std::string &out, uint16_t id, const std::string &value) {
  uint8_t buf[512];
  JAMSUBFIELD f{id, 0, static_cast<uint32_t>(value.size()),
                reinterpret_cast<const uint8_t *>(value.data())};
  uint8_t *end = write_jamsubfield(buf, sizeof buf, &f);
  out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(end - buf));
}

// A sound base of n messages: each a header with its subfields and a short
// echomail text. The headers and texts go out in large writes.
void BuildBase(const std::string &base, uint32_t n) {
  int hdr = ::open((base + ".jhr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int txt = ::open((base + ".jdt").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int idx = ::open((base + ".jdx").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  int jlr = ::open((base + ".jlr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  Must(hdr >= 0 && txt >= 0 && idx >= 0 && jlr >= 0, "creating the base");
  const std::string text =
      "A message of the benchmark base, one of many.\r\r--- Vanto/UNX v1.22\r"
      " * Origin: Benchmark (2:280/5555)\r";
  std::string headers, texts, index;
  uint32_t hdrAt = JAMBASE_SIZE;
  uint8_t buf[JAMHDR_SIZE];
  for (uint32_t i = 0; i < n; ++i) {
    std::string fields;
    Field(fields, JAMSFLD_OADDRESS, "2:280/5555");
    Field(fields, JAMSFLD_SENDERNAME, "Vanto Poster");
    const std::string to = "Reader " + std::to_string(i % 97);
    Field(fields, JAMSFLD_RECEIVERNAME, to);
    Field(fields, JAMSFLD_SUBJECT, "Benchmark posting");
    Field(fields, JAMSFLD_MSGID, "2:280/5555 12345678");
    Field(fields, JAMSFLD_FTSKLUDGE, "CHRS: IBMPC 2");
    Field(fields, JAMSFLD_SEENBY2D, "280/5555");
    JAMHDR h{};
    h.signature = JAM_SIGNATURE;
    h.revision = JAMHDR_REVISION;
    h.subfield_len = static_cast<uint32_t>(fields.size());
    h.msgid_crc = h.reply_crc = h.password_crc = JAM_NO_CRC;
    h.date_written = h.date_processed = 1700000000;
    h.message_number = i + 1;
    h.attribute = JAMATTR_LOCAL | JAMATTR_TYPEECHO;
    h.txt_offset = static_cast<uint32_t>(i * text.size());
    h.txt_len = static_cast<uint32_t>(text.size());
    write_jamhdr(buf, &h);
    headers.append(reinterpret_cast<char *>(buf), JAMHDR_SIZE);
    headers += fields;
    texts += text;
    JAMINDEX rec{JamNameCrc(to.data(), to.size()), hdrAt};
    uint8_t ib[JAMINDEX_SIZE];
    write_jamindex(ib, &rec);
    index.append(reinterpret_cast<char *>(ib), JAMINDEX_SIZE);
    hdrAt += static_cast<uint32_t>(JAMHDR_SIZE + fields.size());
    if (headers.size() > (1u << 20) || i + 1 == n) {
      Must(::pwrite(hdr, headers.data(), headers.size(), hdrAt - headers.size()) ==
               static_cast<ssize_t>(headers.size()),
           "writing headers");
      Must(::write(txt, texts.data(), texts.size()) == static_cast<ssize_t>(texts.size()),
           "writing texts");
      Must(::write(idx, index.data(), index.size()) == static_cast<ssize_t>(index.size()),
           "writing the index");
      headers.clear();
      texts.clear();
      index.clear();
    }
  }
  JAMBASE b{};
  b.signature = JAM_SIGNATURE;
  b.active_msgs = n;
  b.mod_counter = n;
  b.password_crc = JAM_NO_CRC;
  b.base_msg_num = 1;
  uint8_t bb[JAMBASE_SIZE];
  write_jambase(bb, &b);
  Must(::pwrite(hdr, bb, sizeof bb, 0) == static_cast<ssize_t>(sizeof bb), "base header");
  for (int fd : {hdr, txt, idx, jlr}) ::close(fd);
}

// Bases are built once per size and copied for each benchmark.
std::string BaseFor(const ScratchDir &dir, uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<ScratchDir>> built;
  std::unique_ptr<ScratchDir> &original = built[n];
  if (!original) {
    original = std::make_unique<ScratchDir>();
    BuildBase(*original / "base", n);
  }
  const std::string base = dir / "base";
  for (const char *ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::copy_file(*original / (std::string("base") + ext), base + ext);
  }
  return base;
}

struct Posting {
  XMSG header{};
  std::string control;
  std::string text;
  Posting() {
    std::strcpy(header.fromName, "Vanto Poster");
    std::strcpy(header.toName, "All");
    std::strcpy(header.subject, "Automated Posting");
    header.origAddr = header.destAddr = {2, 280, 5555, 0};
    header.dateWritten = {0x586F, 0x6000};
    control = "\x01MSGID: 2:280/5 12345678\x01";
    control.resize(kControl - 1, 'k');
    text.assign(kText - 1, 't');
  }
};

MSGAREA *OpenBase(const std::string &base) {
  MBINIT init = {0, 2, 1};
  MbOpenLibrary(&init);
  return MbOpenArea(base.c_str(), AREAMODE_OPEN_OR_CREATE, AREA_JAM | AREA_ECHO);
}

bool Post(MSGAREA *area, const Posting &p) {
  MSGHANDLE *msg = area->ops->OpenMsg(area, MSGMODE_CREATE, 0);
  if (msg == nullptr) return false;
  bool ok =
      area->ops->WriteMsg(msg, 0, &p.header, nullptr, 0, kText, kControl, p.control.c_str()) == 0 &&
      area->ops->WriteMsg(msg, 1, nullptr, p.text.c_str(), kText, kText, 0, nullptr) == 0;
  return area->ops->CloseMsg(msg) == 0 && ok;
}

// Postings into an area locked for a batch, as the front end posts.
void BM_Post(benchmark::State &state) {
  ScratchDir dir;
  MSGAREA *area = OpenBase(BaseFor(dir, static_cast<uint32_t>(state.range(0))));
  if (area == nullptr || area->ops->LockArea(area) != 0) {
    state.SkipWithError("open failed");
    return;
  }
  Posting p;
  for (auto _ : state) {
    if (!Post(area, p)) {
      state.SkipWithError("posting failed");
      break;
    }
  }
  area->ops->UnlockArea(area);
  area->ops->CloseArea(area);
  state.SetItemsProcessed(state.iterations());
}

// One posting per open, as one run of the program makes it.
void BM_PostOpenClose(benchmark::State &state) {
  ScratchDir dir;
  const std::string base = BaseFor(dir, static_cast<uint32_t>(state.range(0)));
  Posting p;
  for (auto _ : state) {
    MSGAREA *area = OpenBase(base);
    if (area == nullptr || area->ops->LockArea(area) != 0 || !Post(area, p)) {
      state.SkipWithError("posting failed");
      break;
    }
    area->ops->UnlockArea(area);
    area->ops->CloseArea(area);
  }
  state.SetItemsProcessed(state.iterations());
}

// The floor: a posting's bytes with plain calls and no lock: the text, a
// header of the size the driver writes and an index record appended, the
// base header rewritten.
void BM_Floor(benchmark::State &state) {
  ScratchDir dir;
  const std::string base = BaseFor(dir, static_cast<uint32_t>(state.range(0)));
  int hdr = ::open((base + ".jhr").c_str(), O_RDWR);
  int txt = ::open((base + ".jdt").c_str(), O_WRONLY | O_APPEND);
  int idx = ::open((base + ".jdx").c_str(), O_WRONLY | O_APPEND);
  Must(hdr >= 0 && txt >= 0 && idx >= 0, "floor open");
  std::vector<uint8_t> text(kText - 1, 't');
  std::vector<uint8_t> header(JAMHDR_SIZE + 160, 'h');
  uint8_t record[JAMINDEX_SIZE] = {};
  uint8_t baseHeader[JAMBASE_SIZE] = {};
  off_t hdrEnd = ::lseek(hdr, 0, SEEK_END);
  for (auto _ : state) {
    bool ok =
        ::write(txt, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
        ::pwrite(hdr, header.data(), header.size(), hdrEnd) ==
            static_cast<ssize_t>(header.size()) &&
        ::write(idx, record, sizeof record) == static_cast<ssize_t>(sizeof record) &&
        ::pwrite(hdr, baseHeader, sizeof baseHeader, 0) == static_cast<ssize_t>(sizeof baseHeader);
    if (!ok) {
      state.SkipWithError("floor write failed");
      break;
    }
    hdrEnd += static_cast<off_t>(header.size());
  }
  for (int fd : {hdr, txt, idx}) ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

ScratchDir &ListDir() {
  static ScratchDir dir;
  static bool built = false;
  if (!built) {
    BuildBase(dir / "big", kListMessages);
    built = true;
  }
  return dir;
}

void BM_FerrolList(benchmark::State &state) {
  std::string area = ListDir() / "big";
  area.insert(area.begin(), '!');
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  for (auto _ : state) Must(FerrolRun({"list", area}, sink, stderr) == FERROL_EXIT_OK, "ferrol");
  std::fclose(sink);
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

// What list must at least do: read the index and the header file through.
void BM_SequentialRead(benchmark::State &state) {
  const std::string base = ListDir() / "big";
  std::vector<char> chunk(1 << 16);
  for (auto _ : state) {
    for (const char *ext : {".jdx", ".jhr"}) {
      int fd = ::open((base + ext).c_str(), O_RDONLY);
      Must(fd >= 0, "open");
      while (::read(fd, chunk.data(), chunk.size()) > 0) {
      }
      ::close(fd);
    }
  }
  state.counters["messages/s"] = benchmark::Counter(
      static_cast<double>(kListMessages) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

}  // namespace

// Fixed iteration counts: each benchmark sets its base up once.
BENCHMARK(BM_Floor)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_Post)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(20000)->UseRealTime();
BENCHMARK(BM_PostOpenClose)->Arg(0)->Arg(100000)->Arg(1000000)->Iterations(2000)->UseRealTime();
BENCHMARK(BM_FerrolList)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
