// ferrol on a large Squish base: `list` (text and JSON) and `check` over
// 100,000 messages. The base is written once, record by record with the
// library's record writers, rather than posted message by message.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ferrol/ferrol.h"
#include "msgbase/msgbase.h"
#include "msgbase/squish/sqcheck.h"
#include "msgbase/structrw/squishrec.h"
#include "msgbase/structrw/structrw.h"
#include "tests/support/scratch_dir.h"

namespace {

constexpr uint32_t kMessages = 100000;

void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "ferrol_bench: %s failed\n", what);
    std::exit(1);
  }
}

// A sound base of kMessages messages, each with a header, MSGID and CHRS
// kludges and a short echomail text with its trailer.
struct LargeBase {
  ScratchDir dir;
  std::string base = dir / "big";

  LargeBase() {
    const std::string control =
        "\x01MSGID: 2:280/5555 12345678\x01"
        "CHRS: IBMPC 2";
    const std::string text =
        "A message of the benchmark base, one of many.\r\r--- Vanto/UNX v1.22\r"
        " * Origin: Benchmark (2:280/5555)\rSEEN-BY: 280/5555\r";
    const uint32_t k = static_cast<uint32_t>(control.size() + 1);
    const uint32_t t = static_cast<uint32_t>(text.size() + 1);
    const uint32_t need = static_cast<uint32_t>(XMSG_SIZE) + k + t;
    const uint32_t frame = static_cast<uint32_t>(SQHDR_SIZE) + need;

    int data = open((base + ".sqd").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    int index = open((base + ".sqi").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    Must(data >= 0 && index >= 0, "creating the base");
    Must(lseek(data, SQBASE_SIZE, SEEK_SET) == static_cast<off_t>(SQBASE_SIZE), "seek");

    std::vector<SQINDEX> records(kMessages);
    XMSG x{};
    std::strcpy(x.fromName, "Vanto Poster");
    std::strcpy(x.subject, "Benchmark posting");
    x.origAddr = {2, 280, 5555, 0};
    x.destAddr = {2, 280, 0, 0};
    x.attributes = A_LOCAL;
    x.dateWritten = x.dateArrived = {0x586F, 0x6000};
    for (uint32_t i = 0; i < kMessages; ++i) {
      const uint32_t at = static_cast<uint32_t>(SQBASE_SIZE) + i * frame;
      SQHDR h{SQHDR_FRAME_ID,
              i + 1 < kMessages ? at + frame : 0,
              i == 0 ? 0 : at - frame,
              need,
              need,
              k,
              SQFRAME_MESSAGE,
              0};
      std::snprintf(x.toName, sizeof x.toName, "Reader %u", i % 97);
      Must(write_sqhdr(data, &h) == 1 && write_xmsg(data, &x) == 1, "writing a frame");
      Must(write(data, control.c_str(), k) == static_cast<ssize_t>(k), "writing control");
      Must(write(data, text.c_str(), t) == static_cast<ssize_t>(t), "writing text");
      records[i] = {at, i + 1, SquishNameHash(x.toName)};
    }
    Must(write_sqindex_records(index, records.data(), kMessages) == 1, "writing the index");

    SQBASE b{};
    b.base_header_length = SQBASE_SIZE;
    b.message_count = b.highest_message = kMessages;
    b.next_uid = kMessages + 1;
    std::snprintf(b.base_path, sizeof b.base_path, "%s", base.c_str());
    b.first_message_frame = SQBASE_SIZE;
    b.last_message_frame = static_cast<uint32_t>(SQBASE_SIZE) + (kMessages - 1) * frame;
    b.end_offset = static_cast<uint32_t>(SQBASE_SIZE) + kMessages * frame;
    b.frame_header_size = SQHDR_SIZE;
    Must(lseek(data, 0, SEEK_SET) == 0 && write_sqbase(data, &b) == 1, "writing the header");
    close(data);
    close(index);
    Must(SquishCheckBase(base.c_str(), nullptr) == SQCHECK_SOUND, "checking the base");
  }
};

LargeBase &Base() {
  static LargeBase base;
  return base;
}

void Ferrol(benchmark::State &state, std::vector<std::string> args) {
  args.back() = "$" + Base().base;
  FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  for (auto _ : state) {
    int code = FerrolRun(args, sink, stderr);
    Must(code == FERROL_EXIT_OK, "ferrol");
  }
  std::fclose(sink);
  state.counters["messages/s"] =
      benchmark::Counter(static_cast<double>(kMessages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

void BM_ListText(benchmark::State &state) { Ferrol(state, {"list", ""}); }
void BM_ListJson(benchmark::State &state) { Ferrol(state, {"--json", "list", ""}); }
void BM_Check(benchmark::State &state) { Ferrol(state, {"check", ""}); }

BENCHMARK(BM_ListText)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ListJson)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Check)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
