// Reading JAM bases with ferrol, each beside a floor measured in the same
// run and in turn with it, so that both see the same moment of a noisy
// machine:
// - list of a base of range(0) messages beside the windowed minimal lister:
//   base.jdx and base.jhr read in 1 MB windows, each header's fixed part
//   and subfields decoded, and the same columns made by hand (shared with
//   the Squish lister in bench/list_format.h) and written out: its output
//   is ferrol's byte for byte, which the benchmark checks first;
// - check beside the windowed minimal checker: base.jdx, base.jhr and
//   base.jdt read through in 1 MB windows (every byte), each header checked
//   for its place, signature, revision, number, subfields and text bounds,
//   the live messages counted against ActiveMsgs, and the verdict printed;
// - show of the middle message of a 1,000-message base and of a base of
//   range(0) messages (the cost of showing one message should not grow
//   with the base);
// - the peak memory of the real ferrol checking a base, beside that of
//   checking a 1,000-message base.
// Bases are written with the record writers once per run in scratch
// directories and removed afterwards.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/jam_base.h"
#include "bench/list_format.h"
#include "bench/program_run.h"
#include "ferrol/ferrol.h"
#include "msgbase/structrw/jamrec.h"

namespace {

constexpr size_t kWindow = 1u << 20;

// A file read forward in 1 MB windows, each from the first byte asked for
// that the last did not hold.
class Window {
 public:
  explicit Window(int fd) : fd_(fd), bytes_(kWindow) {}
  // The length bytes at offset, or null when the file does not have them.
  const uint8_t *Hold(uint64_t offset, uint64_t length) {
    if (offset >= at_ && offset + length <= at_ + held_) return bytes_.data() + (offset - at_);
    if (length > kWindow) return nullptr;
    const ssize_t n = ::pread(fd_, bytes_.data(), kWindow, static_cast<off_t>(offset));
    at_ = offset;
    held_ = n > 0 ? static_cast<uint64_t>(n) : 0;
    return length <= held_ ? bytes_.data() : nullptr;
  }

 private:
  int fd_;
  std::vector<uint8_t> bytes_;
  uint64_t at_ = 0, held_ = 0;
};

struct BaseFiles {
  int hdr, txt, idx;
  explicit BaseFiles(const std::string &base)
      : hdr(::open((base + ".jhr").c_str(), O_RDONLY)),
        txt(::open((base + ".jdt").c_str(), O_RDONLY)),
        idx(::open((base + ".jdx").c_str(), O_RDONLY)) {}
  ~BaseFiles() {
    for (int fd : {hdr, txt, idx}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const { return hdr >= 0 && txt >= 0 && idx >= 0; }
};

// Each index record of the base in turn with its number: f(number, record)
// returns false to stop. false when a read fails.
template <typename F>
bool EachRecord(int idx, uint32_t first, F f) {
  std::vector<uint8_t> records(kWindow);
  uint32_t number = first;
  ssize_t got;
  while ((got = ::read(idx, records.data(), records.size())) > 0) {
    for (size_t r = 0; r + JAMINDEX_SIZE <= static_cast<size_t>(got); r += JAMINDEX_SIZE) {
      JAMINDEX record;
      read_jamindex(records.data() + r, JAMINDEX_SIZE, &record);
      if (!f(number++, record)) return false;
    }
  }
  return got == 0;
}

bool ReadBaseHeader(int hdr, JAMBASE *base) {
  uint8_t image[JAMBASE_SIZE];
  return ::pread(hdr, image, sizeof image, 0) == static_cast<ssize_t>(sizeof image) &&
         read_jambase(image, sizeof image, base) != nullptr && base->signature == JAM_SIGNATURE;
}

void PutField(char *out, size_t size, const JAMSUBFIELD &f) {
  const size_t n = f.dat_len < size - 1 ? f.dat_len : size - 1;
  std::memcpy(out, f.data, n);
  out[n] = '\0';
}

// The windowed minimal lister: ferrol list's columns for every message,
// written to sink 64 KB at a time.
bool MinimalList(const std::string &base, std::FILE *sink) {
  BaseFiles files(base);
  JAMBASE header;
  if (!files.ok() || !ReadBaseHeader(files.hdr, &header)) return false;
  Window headers(files.hdr);
  DateColumn dates;
  ListOut out(sink);
  out.Add(kListHeading, sizeof kListHeading - 1);
  const bool ok = EachRecord(files.idx, header.base_msg_num, [&](uint32_t n, const JAMINDEX &r) {
    if (r.header_offset == JAMINDEX_DELETED) return true;
    JAMHDR h;
    const uint8_t *p = headers.Hold(r.header_offset, JAMHDR_SIZE);
    if (p == nullptr || read_jamhdr(p, JAMHDR_SIZE, &h) == nullptr ||
        (p = headers.Hold(r.header_offset + JAMHDR_SIZE, h.subfield_len)) == nullptr) {
      return false;
    }
    char from[36] = "", to[36] = "", subject[72] = "";
    // The text's size as a reader gets it: the stored text, and a line for
    // each SEEN-BY and PATH subfield ("SEEN-BY: " or "\1PATH: ", the value
    // up to its first NUL, a CR).
    uint32_t size = h.txt_len;
    for (const uint8_t *end = p + h.subfield_len; p < end;) {
      JAMSUBFIELD f;
      if ((p = read_jamsubfield(p, static_cast<size_t>(end - p), &f)) == nullptr) return false;
      if (f.lo_id == JAMSFLD_SENDERNAME) PutField(from, sizeof from, f);
      if (f.lo_id == JAMSFLD_RECEIVERNAME) PutField(to, sizeof to, f);
      if (f.lo_id == JAMSFLD_SUBJECT) PutField(subject, sizeof subject, f);
      if (f.lo_id == JAMSFLD_SEENBY2D || f.lo_id == JAMSFLD_PATH2D) {
        const void *nul = std::memchr(f.data, 0, f.dat_len);
        size += (f.lo_id == JAMSFLD_SEENBY2D ? 10 : 8) +
                (nul != nullptr ? static_cast<uint32_t>(static_cast<const uint8_t *>(nul) - f.data)
                                : f.dat_len);
      }
    }
    char line[256];
    char *end = PutNumber(line, n, 5);
    *end++ = ' ';
    end = PutNumber(end, n, 7);
    *end++ = ' ';
    *end++ = ' ';
    end = dates.Put(end, h.date_written);
    for (const char *field : {from, to}) {
      *end++ = ' ';
      *end++ = ' ';
      end = PutColumn(end, field, 20);
    }
    *end++ = ' ';
    *end++ = ' ';
    end = PutColumn(end, subject, 36);
    *end++ = ' ';
    *end++ = ' ';
    end = PutNumber(end, size, 7);
    *end++ = '\n';
    out.Add(line, static_cast<size_t>(end - line));
    return true;
  });
  return ok;
}

// The windowed minimal checker; true for a sound base, whose verdict it
// writes to sink.
bool MinimalCheck(const std::string &base, std::FILE *sink) {
  BaseFiles files(base);
  JAMBASE header;
  if (!files.ok() || !ReadBaseHeader(files.hdr, &header)) return false;
  const off_t hdrLength = ::lseek(files.hdr, 0, SEEK_END);
  const off_t txtLength = ::lseek(files.txt, 0, SEEK_END);
  Window headers(files.hdr);
  uint64_t live = 0;
  const bool indexSound =
      EachRecord(files.idx, header.base_msg_num, [&](uint32_t n, const JAMINDEX &r) {
        if (r.header_offset == JAMINDEX_DELETED) return true;
        JAMHDR h;
        const uint8_t *p = r.header_offset >= JAMBASE_SIZE &&
                                   r.header_offset + JAMHDR_SIZE <= static_cast<uint64_t>(hdrLength)
                               ? headers.Hold(r.header_offset, JAMHDR_SIZE)
                               : nullptr;
        if (p == nullptr || read_jamhdr(p, JAMHDR_SIZE, &h) == nullptr ||
            h.signature != JAM_SIGNATURE) {
          return false;
        }
        if (h.attribute & JAMATTR_DELETED) return true;
        ++live;
        if (h.revision != JAMHDR_REVISION || h.message_number != n ||
            static_cast<uint64_t>(h.txt_offset) + h.txt_len > static_cast<uint64_t>(txtLength) ||
            (p = headers.Hold(r.header_offset + JAMHDR_SIZE, h.subfield_len)) == nullptr) {
          return false;
        }
        for (const uint8_t *end = p + h.subfield_len; p < end;) {
          JAMSUBFIELD f;
          if ((p = read_jamsubfield(p, static_cast<size_t>(end - p), &f)) == nullptr) return false;
        }
        return true;
      });
  // Every byte of the texts.
  std::vector<uint8_t> text(kWindow);
  uint64_t sum = 0;
  ssize_t got;
  for (off_t at = 0; (got = ::pread(files.txt, text.data(), text.size(), at)) > 0; at += got) {
    for (ssize_t i = 0; i < got; i += 4096) sum += text[static_cast<size_t>(i)];
  }
  benchmark::DoNotOptimize(sum);
  const bool sound = indexSound && live == header.active_msgs;
  std::fprintf(sink, "!%s: %s\n", base.c_str(), sound ? "sound" : "problems");
  return sound;
}

// "!base": the base's path as ferrol names a JAM base.
std::string Marked(const std::string &base) {
  std::string area = base;
  area.insert(area.begin(), '!');
  return area;
}

bool FerrolCommand(const std::vector<std::string> &args, std::FILE *sink) {
  return FerrolRun(args, sink, stderr) == FERROL_EXIT_OK;
}

// ferrol's command and the floor in turn, range(0) messages, each timed by
// the wall clock and by processor time; ratio and cpu_ratio are ferrol's
// over the floor's.
template <typename Floor>
void VersusFloor(benchmark::State &state, const char *command, Floor floor) {
  using Clock = std::chrono::steady_clock;
  const std::string base = SharedJamBase(static_cast<uint32_t>(state.range(0)));
  std::FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  Must(FerrolCommand({command, Marked(base)}, sink) && floor(base, sink), "warming up");
  double wall[2] = {}, cpu[2] = {};
  for (auto _ : state) {
    for (int which = 0; which < 2; ++which) {
      const Clock::time_point t0 = Clock::now();
      const double c0 = ThreadCpuSeconds();
      if (which == 0) Must(FerrolCommand({command, Marked(base)}, sink), "ferrol");
      if (which == 1) Must(floor(base, sink), "floor");
      wall[which] += std::chrono::duration<double>(Clock::now() - t0).count();
      cpu[which] += ThreadCpuSeconds() - c0;
    }
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations());
  state.counters["ferrol_ms"] = wall[0] * 1000 / n;
  state.counters["floor_ms"] = wall[1] * 1000 / n;
  state.counters["ferrol_cpu_ms"] = cpu[0] * 1000 / n;
  state.counters["floor_cpu_ms"] = cpu[1] * 1000 / n;
  state.counters["ratio"] = wall[0] / wall[1];
  state.counters["cpu_ratio"] = cpu[0] / cpu[1];
}

void BM_ListVsMinimal(benchmark::State &state) {
  // The floor does the listing's whole work: its output is ferrol's, byte
  // for byte.
  HashedOutput ferrol, floor;
  const std::string base = SharedJamBase(static_cast<uint32_t>(state.range(0)));
  Must(ferrol.stream() != nullptr && floor.stream() != nullptr, "opening hashed streams");
  Must(FerrolCommand({"list", Marked(base)}, ferrol.stream()) &&
           MinimalList(base, floor.stream()) && ferrol.Sum() == floor.Sum(),
       "listing the base as ferrol lists it");
  VersusFloor(state, "list", MinimalList);
}

void BM_CheckVsMinimal(benchmark::State &state) { VersusFloor(state, "check", MinimalCheck); }

// ferrol show of the middle message of a 1,000-message base and of a base
// of range(0) messages in turn; ratio and cpu_ratio are the large base's
// over the small one's.
void BM_ShowSmallVsLarge(benchmark::State &state) {
  using Clock = std::chrono::steady_clock;
  constexpr int kShows = 20;
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const std::string area[2] = {Marked(SharedJamBase(1000)), Marked(SharedJamBase(messages))};
  const std::string middle[2] = {"500", std::to_string(messages / 2)};
  std::FILE *sink = std::fopen("/dev/null", "w");
  Must(sink != nullptr, "opening /dev/null");
  double wall[2] = {}, cpu[2] = {};
  for (auto _ : state) {
    for (int which = 0; which < 2; ++which) {
      const Clock::time_point t0 = Clock::now();
      const double c0 = ThreadCpuSeconds();
      for (int i = 0; i < kShows; ++i) {
        Must(FerrolCommand({"show", area[which], middle[which]}, sink), "ferrol show");
      }
      wall[which] += std::chrono::duration<double>(Clock::now() - t0).count();
      cpu[which] += ThreadCpuSeconds() - c0;
    }
  }
  std::fclose(sink);
  const double n = static_cast<double>(state.iterations()) * kShows;
  state.counters["small_us"] = wall[0] * 1e6 / n;
  state.counters["large_us"] = wall[1] * 1e6 / n;
  state.counters["small_cpu_us"] = cpu[0] * 1e6 / n;
  state.counters["large_cpu_us"] = cpu[1] * 1e6 / n;
  state.counters["ratio"] = wall[1] / wall[0];
  state.counters["cpu_ratio"] = cpu[1] / cpu[0];
}

// The real ferrol showing the middle message, as its own process, of a
// 1,000-message base and of a base of range(0) messages in turn: processor
// time per run, and the large base's over the small one's.
void BM_ShowProgram(benchmark::State &state) {
  const uint32_t messages = static_cast<uint32_t>(state.range(0));
  const std::string ferrol = BuiltProgram("ferrol");
  const std::string area[2] = {Marked(SharedJamBase(1000)), Marked(SharedJamBase(messages))};
  const std::string middle[2] = {"500", std::to_string(messages / 2)};
  double cpu[2] = {};
  for (auto _ : state) {
    for (int which = 0; which < 2; ++which) {
      const ProgramUsage run = RunProgram(ferrol, {"show", area[which], middle[which]}, "/tmp");
      Must(run.exitCode == 0, "ferrol show");
      cpu[which] += run.cpuSeconds;
    }
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["small_cpu_us"] = cpu[0] * 1e6 / n;
  state.counters["large_cpu_us"] = cpu[1] * 1e6 / n;
  state.counters["cpu_ratio"] = cpu[1] / cpu[0];
}

// The peak memory of the real ferrol checking a base of range(0) messages,
// as its own process, beside that of checking a 1,000-message base:
// per_message is what each further message adds in bytes (the rest is the
// program's constant and the check's windows).
void BM_CheckPeakMemory(benchmark::State &state) {
  auto peak = [&](uint32_t messages) {
    const long kb = CheckPeakKb(Marked(SharedJamBase(messages)));
    Must(kb >= 0, "ferrol check");
    return kb;
  };
  CheckPeakCounters(state, peak, "per_message");
}

}  // namespace

BENCHMARK(BM_ListVsMinimal)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckVsMinimal)->Arg(1000000)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowSmallVsLarge)->Arg(1000000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowProgram)->Arg(1000000)->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CheckPeakMemory)->Arg(1000000)->Iterations(1)->Unit(benchmark::kMillisecond);
