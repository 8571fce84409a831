// skm_matrix_read: a coordinate Matrix Market file read by every rank at
// once. The banner goes through the unit's banner reader; the size line and
// the entries are parsed here with 64-bit numbers (the unit's readers count
// in int). Plain files: the entry bytes are split evenly and each cut is
// moved forward to the next line start, so the shares tile the entries and
// rank q parses share q. Gzip files cannot be entered in the middle: every
// rank decompresses the whole stream and parses the entry lines of its even
// share of the announced count. Either way the entries reach their owners
// in file order, and the mirror images of a symmetric or skew-symmetric
// file follow all stored entries. Numbers are scanned with the Matrix
// Market unit's grammar (mmio/scan.h) where a line is plain decimal text;
// any other line takes the general path (parse_line), which decides on it
// and names it in a message; both give the same values.
#include <mmio/mmio.h>

#include <fast_float/fast_float.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common.h"
#include "mmio/scan.h"

using skm::Status;

namespace {

struct Header {
  MM_typecode code;
  int64_t M = 0, N = 0, nz = 0;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

const char *skip_blanks(const char *p, const char *end) {
  while (p < end && blank(*p)) ++p;
  return p;
}

// An integer or a double at p, followed by a blank or the end; advances p.
bool number(const char *&p, const char *end, int64_t &out) {
  p = skip_blanks(p, end);
  if (p < end && *p == '+') ++p;
  auto r = std::from_chars(p, end, out);
  if (r.ec != std::errc() || (r.ptr < end && !blank(*r.ptr))) return false;
  p = r.ptr;
  return true;
}
bool number(const char *&p, const char *end, double &out) {
  p = skip_blanks(p, end);
  if (p < end && *p == '+') ++p;
  auto r = fast_float::from_chars(p, end, out);
  if (r.ec != std::errc() || (r.ptr < end && !blank(*r.ptr))) return false;
  p = r.ptr;
  return true;
}

// The entries parsed by this rank (mirror images are made when they are
// shipped), with the count of their rows for the partition.
struct Parsed {
  skm::Entries entries;
  skm::RowCounts counts;
  int64_t lines = 0;  // entry lines seen (gzip: all of the file)
  int64_t fast = 0;   // entries read by plain_line
  bool mirrored = false;

  void add(int64_t i, int64_t j, double v) {
    entries.push_back(skm::Entry{i, j, v});
    counts.add(i);
    if (mirrored && i != j) counts.add(j);
  }
};

// Parses one line [p, end) (no line feed). Returns false, with the cause in
// st, for a line that is not an entry inside the matrix; a blank line adds
// nothing. where() names the line in a message (made only on failure).
template <class Where>
bool parse_line(const char *p, const char *end, const Header &h, Parsed &out, bool keep,
                Where where, Status &st) {
  if (skip_blanks(p, end) == end) return true;
  ++out.lines;
  if (!keep) return true;
  int64_t i = 0, j = 0;
  double v = 1.0;
  if (!number(p, end, i) || !number(p, end, j) || (h.code[2] != 'P' && !number(p, end, v)) ||
      skip_blanks(p, end) != end)
    return st.fail(SKM_ERR_FORMAT, where() + " cannot be read");
  if (i < 1 || i > h.M || j < 1 || j > h.N)
    return st.fail(SKM_ERR_FORMAT, where() + " lies outside the matrix");
  if (h.code[3] == 'K' && i == j && v != 0.0)
    return st.fail(SKM_ERR_FORMAT, where() + " lies on the diagonal of a skew-symmetric matrix");
  out.add(i - 1, j - 1, v);
  return true;
}

// An index at p of at most 18 digits, optionally after '+', followed by a
// blank or a line feed before end: the character after it, or null.
const char *plain_index(const char *p, const char *end, int64_t &out) {
  if (p < end && *p == '+') ++p;
  uint64_t w = 0;
  int digits = 0;
  const char *q = mmio_detail::digit_run(p, end, &w, &digits);
  if (digits == 0 || digits > 18 || q == end || !(blank(*q) || *q == '\n')) return nullptr;
  out = int64_t(w);
  return q;
}

// An entry line at p, inside the window [p, end): the start of the next
// line, or null when the line is not plain decimal text ending in a line
// feed inside the window, or not an entry the matrix takes (parse_line
// then decides). The same values as parse_line: the unit's scanner rounds
// decimal text correctly, as from_chars does.
const char *plain_line(const char *p, const char *end, const Header &h, int64_t &i, int64_t &j,
                       double &v) {
  if (!(p = plain_index(skip_blanks(p, end), end, i))) return nullptr;
  if (!(p = plain_index(skip_blanks(p, end), end, j))) return nullptr;
  if (h.code[2] != 'P') {
    p = mmio_detail::parse_double(skip_blanks(p, end), end, &v);
    if (p == nullptr) return nullptr;
  }
  p = skip_blanks(p, end);
  if (p == end || *p != '\n' || i < 1 || i > h.M || j < 1 || j > h.N ||
      (h.code[3] == 'K' && i == j && v != 0.0))
    return nullptr;
  return p + 1;
}

// Reads the banner and the size line from f; leaves f after the size line.
bool read_header(FILE *f, const std::string &name, Header &h, Status &st) {
  if (mm_read_banner(f, h.code) != 0)
    return st.fail(SKM_ERR_FORMAT, name + ": the banner cannot be decoded");
  if (h.code[0] != 'M' || h.code[1] != 'C' || (h.code[2] != 'R' && h.code[2] != 'P') ||
      (h.code[3] != 'G' && h.code[3] != 'S' && h.code[3] != 'K') ||
      (h.code[2] == 'P' && h.code[3] == 'K'))
    return st.fail(SKM_ERR_FORMAT, name + ": not a real or pattern coordinate matrix, general, "
                                          "symmetric or skew-symmetric");
  char *line = nullptr;
  size_t cap = 0;
  ssize_t len;
  bool ok = false;
  while ((len = getline(&line, &cap, f)) > 0) {
    const char *p = line, *end = line + len;
    if (end[-1] == '\n') --end;
    if (*p == '%' || skip_blanks(p, end) == end) continue;
    ok = number(p, end, h.M) && number(p, end, h.N) && number(p, end, h.nz) &&
         skip_blanks(p, end) == end && h.M >= 0 && h.N >= 0 && h.nz >= 0;
    break;
  }
  std::free(line);
  if (!ok) return st.fail(SKM_ERR_FORMAT, name + ": the size line cannot be read");
  if (h.code[3] != 'G' && h.M != h.N)
    return st.fail(SKM_ERR_FORMAT, name + ": a symmetric matrix that is not square");
  return true;
}

// Reads [from, to) of fd to buf; false on a read error.
bool read_range(int fd, int64_t from, int64_t to, char *buf) {
  while (from < to) {
    const ssize_t got = pread(fd, buf, size_t(to - from), from);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    from += got;
    buf += got;
  }
  return true;
}

// Share q of a plain file's entry bytes [off, size): the lines that start
// in [a, b) of an even split (a line starts at off and after a line feed;
// rank 0's share starts at off). Read in blocks, each parsed up to its last
// line feed and the rest carried into the next.
void read_share(const std::string &name, int64_t off, int64_t size, int rank, int ranks,
                const Header &h, Parsed &out, Status &st) {
  struct File {
    int fd;
    ~File() {
      if (fd >= 0) close(fd);
    }
  } file{open(name.c_str(), O_RDONLY)};  // closed also when an allocation throws
  const int fd = file.fd;
  if (fd < 0) {
    st.fail(SKM_ERR_OPEN, name + ": " + std::strerror(errno));
    return;
  }
  const std::vector<int64_t> s = skm::even_split(size - off, ranks);
  const int64_t a = off + s[size_t(rank)], b = off + s[size_t(rank) + 1];
  // The byte before a cut decides whether a line starts there.
  int64_t base = rank == 0 ? off : a - 1;  // the file offset of buf[0]
  int64_t next = base;                     // the next byte to read
  bool skipping = rank > 0;                // still inside the line before a
  std::vector<char> buf(size_t(1) << 22);
  size_t used = 0;
  while (st.ok()) {
    if (used == buf.size()) buf.resize(buf.size() * 2);
    const int64_t want = std::min(int64_t(buf.size() - used), size - next);
    if (!read_range(fd, next, next + want, buf.data() + used)) {
      st.fail(SKM_ERR_OPEN, name + ": the file cannot be read");
      break;
    }
    used += size_t(want);
    next += want;
    const bool last = next == size;
    const char *p = buf.data(), *end = p + used;
    if (skipping) {
      const void *nl = std::memchr(p, '\n', used);
      if (nl == nullptr) {
        base += int64_t(used);
        used = 0;
        if (last) break;
        continue;
      }
      p = static_cast<const char *>(nl) + 1;
      skipping = false;
    }
    // Whole lines only, unless the file ends here.
    const char *stop = end;
    if (!last) {
      const void *nl = memrchr(p, '\n', size_t(end - p));
      stop = nl == nullptr ? p : static_cast<const char *>(nl) + 1;
    }
    int64_t i = 0, j = 0;
    double v = 1.0;
    while (p < stop && base + (p - buf.data()) < b) {
      if (const char *q = plain_line(p, stop, h, i, j, v)) {
        ++out.lines;
        ++out.fast;
        out.add(i - 1, j - 1, v);
        p = q;
        continue;
      }
      const void *nl = std::memchr(p, '\n', size_t(stop - p));
      const char *line_end = nl == nullptr ? stop : static_cast<const char *>(nl);
      const int64_t at = base + (p - buf.data());
      if (!parse_line(p, line_end, h, out, true,
                      [&] { return name + ": the entry at byte " + std::to_string(at); }, st))
        break;
      p = line_end + (nl == nullptr ? 0 : 1);
    }
    if (last || base + (p - buf.data()) >= b) break;
    used = size_t(end - p);
    std::memmove(buf.data(), p, used);
    base += p - buf.data();
  }
}

// Every rank streams the whole decompressed file, parsing the entry lines
// first .. end-1 (0-based among non-blank lines) and counting all. A line
// of plain decimal text goes through the scanner, any other through
// parse_line, as in a plain file's share.
void read_stream(FILE *f, const std::string &name, int64_t first, int64_t end, const Header &h,
                 Parsed &out, Status &st) {
  std::vector<char> buf(size_t(1) << 20);
  size_t have = 0;
  for (;;) {
    const size_t got = std::fread(buf.data() + have, 1, buf.size() - have, f);
    const bool last = got == 0;
    have += got;
    size_t at = 0;
    for (;;) {
      const void *nl = std::memchr(buf.data() + at, '\n', have - at);
      if (nl == nullptr && !(last && at < have)) break;
      const size_t len = nl ? size_t(static_cast<const char *>(nl) - (buf.data() + at)) : have - at;
      const int64_t line = out.lines;
      int64_t i = 0, j = 0;
      double v = 1.0;
      if (nl != nullptr && line >= first && line < end &&
          plain_line(buf.data() + at, buf.data() + at + len + 1, h, i, j, v)) {
        ++out.lines;
        ++out.fast;
        out.add(i - 1, j - 1, v);
      } else if (!parse_line(buf.data() + at, buf.data() + at + len, h, out,
                             line >= first && line < end,
                             [&] { return name + ": entry " + std::to_string(line + 1); },
                             st)) {
        return;
      }
      at += len + (nl ? 1 : 0);
    }
    if (last) break;
    std::memmove(buf.data(), buf.data() + at, have - at);
    have -= at;
    if (have == buf.size()) buf.resize(buf.size() * 2);
  }
  if (std::ferror(f)) st.fail(SKM_ERR_OPEN, name + ": the compressed data cannot be read");
}

}  // namespace

extern "C" int skm_matrix_read(MPI_Comm comm, const char *fname, const int64_t *rows,
                               skm_matrix **A) {
  *A = nullptr;
  Status st;
  Header h;
  Parsed parsed;
  const std::string name = fname != nullptr ? fname : "(null)";
  int rank = 0, ranks = 1;
  bool gzip = false;
  MPI_Comm_rank(comm, &rank);
  MPI_Comm_size(comm, &ranks);
  try {
    FILE *f = fname != nullptr ? mm_fopen_read(fname) : nullptr;
    if (f == nullptr) {
      st.fail(SKM_ERR_OPEN, name + ": " + std::strerror(fname ? errno : EINVAL));
    } else {
      unsigned char magic[2] = {0, 0};
      FILE *raw = std::fopen(fname, "rb");
      gzip = raw != nullptr && std::fread(magic, 1, 2, raw) == 2 && magic[0] == 0x1f &&
                        magic[1] == 0x8b;
      if (raw != nullptr) std::fclose(raw);
      if (read_header(f, name, h, st)) {
        parsed.mirrored = h.code[3] != 'G';
        if (rows == nullptr) parsed.counts.init(h.M, ranks);
        // A guess of this rank's entries, so that the arrays rarely grow.
        const size_t guess = size_t(h.nz / ranks + h.nz / ranks / 16 + 64);
        parsed.entries.reserve(guess);
        if (gzip) {
          const std::vector<int64_t> s = skm::even_split(h.nz, ranks);
          read_stream(f, name, s[size_t(rank)], s[size_t(rank) + 1], h, parsed, st);
        } else {
          const long off = std::ftell(f);
          struct stat info;
          if (off < 0 || fstat(fileno(f), &info) != 0)
            st.fail(SKM_ERR_OPEN, name + ": the file cannot be read");
          else
            read_share(name, off, int64_t(info.st_size), rank, ranks, h, parsed, st);
        }
      }
      std::fclose(f);
    }
  } catch (const std::bad_alloc &) {
    st.fail(SKM_ERR_NO_MEMORY, "no memory for the entries of this rank's share");
  }
  skm::last_call().fast_entries = parsed.fast;
  skm::last_call().general_entries = int64_t(parsed.entries.size()) - parsed.fast;
  int code = skm::agree(comm, st);
  if (code != SKM_SUCCESS) return code;
  // The shares' entries add up to the count announced; a gzip file's lines
  // were all counted by every rank.
  int64_t total = int64_t(parsed.entries.size());
  MPI_Allreduce(MPI_IN_PLACE, &total, 1, MPI_INT64_T, MPI_SUM, comm);
  const int64_t lines = gzip ? parsed.lines : total;
  if ((total != h.nz || lines != h.nz) && rank == 0)
    st.fail(SKM_ERR_FORMAT, name + ": the file holds " + std::to_string(lines) +
                                " entries, its size line announces " + std::to_string(h.nz));
  if ((code = skm::agree(comm, st)) != SKM_SUCCESS) return code;

  skm_matrix *a = nullptr;
  if ((code = skm::new_record(comm, h.M, h.N, &a, st)) != SKM_SUCCESS) return code;
  const skm::Mirror mirror = h.code[3] == 'G'   ? skm::Mirror::kNone
                             : h.code[3] == 'S' ? skm::Mirror::kSymmetric
                                                : skm::Mirror::kSkew;
  skm::Shipment got;
  skm::make_row_partition(a->comm, h.M, rows, parsed.counts, a->rows, st);
  if ((code = skm::agree(a->comm, st)) == SKM_SUCCESS) {
    if (skm::ship_to_owners(a->comm, a->rows, parsed.entries, mirror, got, st) &&
        (code = skm::agree(a->comm, st)) == SKM_SUCCESS)
      code = skm::assemble(a, got, st);
    else if (code == SKM_SUCCESS)
      code = skm::agree(a->comm, st);
  }
  if (code != SKM_SUCCESS) {
    skm_matrix_destroy(a);
    return code;
  }
  *A = a;
  return SKM_SUCCESS;
}
