// The entry readers must behave exactly like a loop of formatted reads
// ("%d %d %lg\n" and its complex and pattern forms, an index outside the
// range of int refused instead of narrowed): same result, same
// numbers stored (bit for bit, also for an entry that failed half way), same
// stream position and end-of-file state afterwards. These tests run both on
// the same text, over a seekable file and over a pipe, with the unit reading
// through the C library's stream buffer and by portable means alone.
#include <mmio/mmio.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mmio/stdio_paths.h"
#include "mmio/temp_files.h"

namespace {

struct Outcome {
  int result = 0;
  std::vector<int> I, J;
  std::vector<double> val;
  bool eof = false;
  std::string rest;
};

bool same_bits(const std::vector<double> &a, const std::vector<double> &b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

Outcome blank(int nz) {
  Outcome o;
  o.I.assign(nz, -99);
  o.J.assign(nz, -99);
  o.val.assign(2 * nz, -99.5);
  return o;
}

// "%d" as the readers take it: strtol's value, and a value outside the
// range of int consumed but refused instead of narrowed.
int formatted_index(FILE *f, int *out) {
  long value;
  if (std::fscanf(f, "%ld", &value) != 1) return MMIO_SHORT_INPUT;
  if (value < INT_MIN || value > INT_MAX) return MMIO_OUT_OF_RANGE;
  *out = static_cast<int>(value);
  return 0;
}

// The loop of formatted reads the readers must match.
int formatted_reads(FILE *f, char field, int nz, Outcome &o) {
  for (int i = 0; i < nz; ++i) {
    int code = formatted_index(f, &o.I[i]);
    if (code == 0) code = formatted_index(f, &o.J[i]);
    if (code != 0) return code;
    bool ok = field == 'R'   ? std::fscanf(f, "%lg\n", &o.val[i]) == 1
              : field == 'C' ? std::fscanf(f, "%lg %lg", &o.val[2 * i], &o.val[2 * i + 1]) == 2
                             : true;
    if (!ok) return MMIO_SHORT_INPUT;
  }
  return 0;
}

int entry_reads(FILE *f, const MM_typecode code, int nz, Outcome &o) {
  for (int i = 0; i < nz; ++i) {
    double *re = code[2] == 'C' ? &o.val[2 * i] : &o.val[i];
    int result = mm_read_mtx_crd_entry(f, &o.I[i], &o.J[i], re, re + 1, code);
    if (result != 0) return result;
  }
  return 0;
}

enum class Reader { Formatted, Data, Entry };
enum class Source { File, Pipe };

// A stream that cannot seek: the read end of a pipe fed by a thread.
class PipeStream {
 public:
  explicit PipeStream(const std::string &text) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    writer_ = std::thread([fd = fds[1], &text] {
      for (size_t done = 0; done < text.size();) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    f_ = fdopen(fds[0], "r");
  }
  ~PipeStream() {
    std::fclose(f_);
    writer_.join();
  }
  FILE *get() const { return f_; }

 private:
  std::thread writer_;
  FILE *f_;
};

class ScanEquivalence : public TempFiles, public ::testing::WithParamInterface<StdioPath> {
 protected:
  OnStdioPath path_{GetParam()};

  Outcome run(const std::string &path, const std::string &text, Reader reader,
              Source source, char field, int nz) {
    const MM_typecode code = {'M', 'C', field, 'G'};
    std::unique_ptr<PipeStream> pipe;
    FILE *f;
    if (source == Source::File) {
      f = std::fopen(path.c_str(), "r");
    } else {
      pipe = std::make_unique<PipeStream>(text);
      f = pipe->get();
    }
    Outcome o = blank(nz);
    o.result = reader == Reader::Formatted ? formatted_reads(f, field, nz, o)
               : reader == Reader::Data
                   ? mm_read_mtx_crd_data(f, 0, 0, nz, o.I.data(), o.J.data(), o.val.data(), code)
                   : entry_reads(f, code, nz, o);
    o.eof = std::feof(f) != 0;
    o.rest = rest(f);
    if (source == Source::File) std::fclose(f);
    return o;
  }

  void expect_same(const std::string &text, char field, int nz) {
    std::string path = file("soup", text);
    Outcome want = run(path, text, Reader::Formatted, Source::File, field, nz);
    for (Reader reader : {Reader::Data, Reader::Entry})
      for (Source source : {Source::File, Source::Pipe}) {
        Outcome got = run(path, text, reader, source, field, nz);
        SCOPED_TRACE(::testing::Message()
                     << "field " << field << ", nz " << nz << ", reader " << int(reader)
                     << ", source " << int(source) << ", text [" << text.substr(0, 200) << "]");
        ASSERT_EQ(got.result, want.result);
        ASSERT_EQ(got.I, want.I);
        ASSERT_EQ(got.J, want.J);
        ASSERT_TRUE(same_bits(got.val, want.val));
        ASSERT_EQ(got.eof, want.eof);
        ASSERT_EQ(got.rest, want.rest);
      }
  }
};

// Texts that probe the edges of the number grammar: signs, bases, exponents,
// special values, overflow, rounding, characters that end a number.
const std::vector<std::string> kTokens = {
    "1", "-1", "+7", "+-1", "-+1", "-", "+", "0", "-0", "00012", "0x1A", "0x1p3", "0X1P-2",
    "0x", "-0x", "0x.", "0x.8", "0xg", "0x1.8p", "1e", "1e+", "1E-5", "1e+x", "2e-", ".5",
    "5.", ".", "-.", "1.2.3", "1..2", "1e5.5", "1e5e5", "nan", "NaN", "-nan", "+NAN", "nax",
    "na", "n", "inf", "-Infinity", "INF", "infinit", "infx", "infinityx", "infi", "1e400",
    "-1e400", "1e-400", "4.9e-324", "2.4703282292062328e-324", "2.2250738585072011e-308",
    "0.1", "1.7976931348623157e308", "1.7976931348623158e308", "9007199254740993",
    "123456789012345678901234567890", "2147483647", "2147483648", "-2147483649",
    "4294967297", "9223372036854775807", "9223372036854775808", "-9223372036854775809",
    "99999999999999999999", "1,5", "x", "#", "%", std::string(1, '\0'), "\xff",
    std::string(800, '9'), "1" + std::string(400, '0'), "0." + std::string(400, '0') + "1",
    "0x" + std::string(300, 'f'), "1.00000000000000011102230246251565404236316680908203125",
    "1.00000000000000011102230246251565404236316680908203124",
};
const char *kSpaces[] = {" ", "  ", "\n", "\t", "\r\n", "\v", "\f", " \n ", ""};

std::string soup(std::mt19937 &rng, int tokens, double tricky) {
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_int_distribution<int> small(-20, 200);
  std::string text;
  for (int t = 0; t < tokens; ++t) {
    if (unit(rng) < tricky)
      text += kTokens[rng() % kTokens.size()];
    else if (unit(rng) < 0.5)
      text += std::to_string(small(rng));
    else
      text += std::to_string(std::ldexp(unit(rng) - 0.5, small(rng) % 40));
    text += unit(rng) < 0.97 ? kSpaces[rng() % 8] : kSpaces[8];
  }
  return text;
}

TEST_P(ScanEquivalence, EveryTrickyTokenAsEachNumberOfAnEntry) {
  for (const std::string &token : kTokens)
    for (int position = 0; position < 4; ++position) {
      std::string fields[4] = {"3", "4", "2.5", "-1"};
      fields[position] = token;
      std::string text = fields[0] + " " + fields[1] + " " + fields[2] + " " + fields[3] +
                         "\n5 6 7 8\n";
      for (char field : {'R', 'C', 'P'}) expect_same(text, field, 3);
    }
}

TEST_P(ScanEquivalence, RandomTextsOfNumbersAndDebris) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 300; ++round) {
    std::string text = soup(rng, 1 + static_cast<int>(rng() % 40), round % 2 ? 0.05 : 0.4);
    for (char field : {'R', 'C', 'P'}) expect_same(text, field, 1 + static_cast<int>(rng() % 20));
  }
}

TEST_P(ScanEquivalence, TextLargerThanTheReadBlocks) {
  std::mt19937 rng(7);
  std::string text = soup(rng, 300000, 0.0);

  expect_same(text, 'R', 100000);
  expect_same(text + " 1 2", 'C', 75001);
  // Reads that stop far into the text, after as many entries as asked and
  // at a token no number begins with: the rest stays for the caller, also
  // where a pipe was read ahead.
  expect_same(text, 'R', 60000);
  std::string broken = text;
  broken.insert(broken.find(' ', 2 * text.size() / 3), " x");
  expect_same(broken, 'R', 100000);
}

// A pipe that the entry reader reads through the adapter is enlarged to
// hold 1 MB (where the system allows pipes that large), so that its writer
// can fill one half while the reader parses the other; by portable means
// alone it is read through the stream and keeps its size.
TEST_P(ScanEquivalence, PipeReadEnlargesThePipe) {
  long most = 0;
  if (!(std::ifstream("/proc/sys/fs/pipe-max-size") >> most) || most < (1 << 20))
    GTEST_SKIP() << "pipes may not hold 1 MB here";
  const std::string text = "1 2 3.5\n";  // outlives the pipe's writer
  PipeStream pipe(text);
  ASSERT_LT(fcntl(fileno(pipe.get()), F_GETPIPE_SZ), 1 << 20);
  int I, J;
  double val;
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  ASSERT_EQ(mm_read_mtx_crd_data(pipe.get(), 0, 0, 1, &I, &J, &val, code), 0);
  EXPECT_EQ(val, 3.5);
  EXPECT_EQ(fcntl(fileno(pipe.get()), F_GETPIPE_SZ) >= (1 << 20),
            GetParam() == StdioPath::kAdapter);
}

// A stream that met the end of a FIFO stays at its end for formatted reads,
// even when a new writer has sent more text since: so it does for the entry
// reader, which then reads nothing.
TEST_P(ScanEquivalence, PipeAtItsEndStaysThere) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  for (Reader reader : {Reader::Formatted, Reader::Data}) {
    const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fcntl(fd, F_SETFL, 0), 0);  // blocking reads from here on
    FILE *f = fdopen(fd, "r");
    ASSERT_NE(f, nullptr);
    const auto send = [&](const char *text) {
      const int w = open(fifo.c_str(), O_WRONLY);
      ASSERT_GE(w, 0);
      ASSERT_EQ(write(w, text, std::strlen(text)), static_cast<ssize_t>(std::strlen(text)));
      close(w);
    };
    send("1 2 3.5\n");
    Outcome o = blank(2);
    ASSERT_EQ(formatted_reads(f, 'R', 1, o), 0);
    ASSERT_EQ(std::fgetc(f), EOF);  // the first writer is gone: the end is met
    send("4 5 6.5\n");
    o.result = reader == Reader::Formatted
                   ? formatted_reads(f, 'R', 1, o)
                   : mm_read_mtx_crd_data(f, 0, 0, 1, o.I.data(), o.J.data(), o.val.data(), code);
    SCOPED_TRACE(::testing::Message() << "reader " << int(reader));
    EXPECT_EQ(o.result, MMIO_SHORT_INPUT);
    EXPECT_EQ(o.I[0], 1);
    std::fclose(f);
  }
}

// A pipe is read in large blocks through a private pipe of the reader's,
// and what was parsed is then moved to /dev/null. Where the descriptors for
// these run out, the same outcome: with none to spare the pipe is read
// through the stream's buffer, with two the parsed text is read again
// instead of moved.
TEST_P(ScanEquivalence, PipeReadWithFewDescriptorsToSpare) {
  std::mt19937 rng(11);
  const std::string text = soup(rng, 30000, 0.05);
  const int nz = 8000;
  const Outcome want = run(file("soup", text), text, Reader::Formatted, Source::File, 'R', nz);
  const MM_typecode code = {'M', 'C', 'R', 'G'};
  for (int spare : {0, 2}) {
    PipeStream pipe(text);
    Outcome got = blank(nz);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + spare);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    got.result = mm_read_mtx_crd_data(pipe.get(), 0, 0, nz, got.I.data(), got.J.data(),
                                      got.val.data(), code);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    got.eof = std::feof(pipe.get()) != 0;
    got.rest = rest(pipe.get());

    SCOPED_TRACE(::testing::Message() << spare << " descriptors to spare");
    EXPECT_EQ(got.result, want.result);
    EXPECT_EQ(got.I, want.I);
    EXPECT_EQ(got.J, want.J);
    EXPECT_TRUE(same_bits(got.val, want.val));
    EXPECT_EQ(got.eof, want.eof);
    EXPECT_EQ(got.rest, want.rest);
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ScanEquivalence, ::testing::ValuesIn(kStdioPaths),
                         [](const auto &info) { return path_name(info.param); });

}  // namespace

namespace {

// Decimal values of every length up to 20 significant digits, with
// exponents around the range where products and quotients of exact powers
// of ten are used, and integers just above 2^53 (many of them exactly
// halfway between two doubles): each must read as strtod reads it.
TEST_F(TempFiles, DecimalValuesRoundExactlyLikeStrtod) {
  std::mt19937_64 rng(99);
  std::vector<std::string> texts;
  for (int k = 0; k < 200000; ++k) {
    std::string digits = std::to_string(rng() % 9 + 1);
    for (int n = static_cast<int>(rng() % 20); n > 0; --n) digits += char('0' + rng() % 10);
    size_t dot = rng() % (digits.size() + 1);
    std::string text = digits.substr(0, dot) + "." + digits.substr(dot);
    int exponent = static_cast<int>(rng() % 71) - 35;
    texts.push_back(rng() % 2 ? text : text + "e" + std::to_string(exponent));
  }
  for (uint64_t w = (uint64_t{1} << 53) + 1; w < (uint64_t{1} << 53) + 20001; w += 2)
    texts.push_back(std::to_string(w) + (w % 3 ? "" : "e-7"));
  std::string body;
  for (const std::string &t : texts) body += "1 1 " + t + "\n";
  FILE *f = stream(body);
  const int nz = static_cast<int>(texts.size());
  std::vector<int> I(nz), J(nz);
  std::vector<double> val(nz);
  const MM_typecode real = {'M', 'C', 'R', 'G'};

  ASSERT_EQ(mm_read_mtx_crd_data(f, 1, 1, nz, I.data(), J.data(), val.data(), real), 0);

  for (int k = 0; k < nz; ++k) {
    double want = std::strtod(texts[k].c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&val[k], &want, sizeof want), 0) << texts[k];
  }
  std::fclose(f);
}

}  // namespace
