// What the JAM benchmarks share: sound bases of any size written with the
// record writers in large writes (not posted message by message), each size
// built once per run and copied where a benchmark changes it, and the
// processor time of the calling thread.
#ifndef VANTO_BENCH_JAM_BASE_H
#define VANTO_BENCH_JAM_BASE_H

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "msgbase/structrw/jamrec.h"
#include "tests/support/scratch_dir.h"

inline void Must(bool ok, const char *what) {
  if (!ok) {
    std::fprintf(stderr, "jam bench: %s failed\n", what);
    std::exit(1);
  }
}

inline void AppendField(std::string &out, uint16_t id, const std::string &value) {
  uint8_t buf[512];
  JAMSUBFIELD f{id, 0, static_cast<uint32_t>(value.size()),
                reinterpret_cast<const uint8_t *>(value.data())};
  uint8_t *end = write_jamsubfield(buf, sizeof buf, &f);
  out.append(reinterpret_cast<char *>(buf), static_cast<size_t>(end - buf));
}

// A sound base of n messages: each a header with its subfields and a short
// echomail text. The headers and texts go out in large writes.
inline void BuildJamBase(const std::string &base, uint32_t n) {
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
    AppendField(fields, JAMSFLD_OADDRESS, "2:280/5555");
    AppendField(fields, JAMSFLD_SENDERNAME, "Vanto Poster");
    const std::string to = "Reader " + std::to_string(i % 97);
    AppendField(fields, JAMSFLD_RECEIVERNAME, to);
    AppendField(fields, JAMSFLD_SUBJECT, "Benchmark posting");
    AppendField(fields, JAMSFLD_MSGID, "2:280/5555 12345678");
    AppendField(fields, JAMSFLD_FTSKLUDGE, "CHRS: IBMPC 2");
    AppendField(fields, JAMSFLD_SEENBY2D, "280/5555");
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

// The base of n messages built once per run ("base" in its own scratch
// directory, removed at exit), for benchmarks that only read it.
inline std::string SharedJamBase(uint32_t n) {
  static std::map<uint32_t, std::unique_ptr<ScratchDir>> built;
  std::unique_ptr<ScratchDir> &original = built[n];
  if (!original) {
    original = std::make_unique<ScratchDir>();
    BuildJamBase(*original / "base", n);
  }
  return *original / "base";
}

// A copy of the base of n messages as dir/base, for a benchmark that posts.
inline std::string CopiedJamBase(const ScratchDir &dir, uint32_t n) {
  const std::string original = SharedJamBase(n);
  const std::string base = dir / "base";
  for (const char *ext : {".jhr", ".jdt", ".jdx", ".jlr"}) {
    std::filesystem::copy_file(original + ext, base + ext);
  }
  return base;
}

// Processor time of this thread (user and system), which other programs on
// a busy machine do not inflate as they do the wall clock.
inline double ThreadCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

#endif  // VANTO_BENCH_JAM_BASE_H
