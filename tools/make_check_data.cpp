/*
 * make-check-data DIR [--from FILE] [--seed N]
 *
 * Writes the data directories the check programs read, under DIR:
 *
 *   UU_Data/ out.mtx, out1.mtx            strict upper triangle / with unit diagonal
 *   LU_Data/ pores_1_LU.mtx, pores_1_LU1.mtx   strict lower / with unit diagonal
 *   LD_Data/ pores_1_LD.mtx               lower triangle, diagonal first in each column
 *   UD_Data/ pores_1_UD.mtx               upper triangle, listed row by row: the
 *                                         diagonal is first in each row and last
 *                                         in each column
 *   each of the four also B30random (N x N right-hand sides; in LD_Data and
 *   UD_Data four such blocks, one per case that reads a block), B30rowmaj
 *   (the row-major listing of the first block), BB60random and BB60rowmaj
 *   (2N x 2N, the second the row-major listing of the first);
 *   Data/ pores_1.mtx (the lower triangle again) and X30random (N x 1).
 *
 * The matrix A is a built-in, diagonally dominant 30 x 30 sparse matrix, or
 * the square real coordinate Matrix Market file FILE (symmetric and skew-
 * symmetric files are expanded, repeated entries summed). The triangles with
 * a stored diagonal are those of A. The unit-diagonal triangles are those of
 * D^-1 A (D the diagonal of A), which substitution solves as accurately as the
 * triangles of A itself, where the strict triangles of A could be arbitrarily
 * badly scaled against a unit diagonal. Right-hand sides are multiples of
 * 1/1000 in [-1, 1], drawn from a generator seeded with N (default 1), so the
 * output is the same for the same seed and matrix.
 *
 * A matrix that cannot serve is refused with a one-line reason on standard
 * error and exit status 1: a file that is not a real coordinate Matrix Market
 * file (pattern, integer and complex files included), a matrix that is not
 * square, an entry outside the matrix, a nonzero diagonal entry of a
 * skew-symmetric file, a matrix whose data sets would need
 * more memory than the machine has (estimated from the size line, before
 * anything is allocated), a missing or zero diagonal entry (the
 * stored-diagonal solvers divide by it), and a matrix for which a trial solve
 * with the first block of right-hand sides, by every triangle and its
 * transpose, does not reproduce that block to rounding level (the distance
 * the check programs print, above 1e-11): the check programs could then not
 * tell a wrong solver from an ill-conditioned matrix. Usage errors (a seed
 * that is not a decimal number below 2^64 included) end with status 2.
 *
 * Every file is written under a temporary name beside it and replaces its
 * target only once complete; a folder or file that cannot be written is
 * refused with its name and the cause, and so is a standard output that
 * loses the closing line.
 */
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <mmio/mmio.h>

#include "check_data_layout.h"
#include "check_input.h"

namespace {

constexpr double kTrialLimit = 1e-11;

struct Entry {
  int row;
  int col;
  double value;
};

using EntryMap = std::map<std::pair<int, int>, double>;

// splitmix64: a small generator whose output is the same on every platform.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // An integer in [-1000, 1000]: right-hand sides hold these thousandths,
  // which are short to write and read back exactly.
  int thousandths() { return static_cast<int>(next() % 2001) - 1000; }

 private:
  std::uint64_t state_;
};

// The built-in matrix: diagonal 4 + d/100, d in [0, 100), and off-diagonal
// entries in [-1, 1] at distances 1, 4 and 11 from the diagonal, so each row
// of each triangle is diagonally dominant.
EntryMap builtin_matrix() {
  constexpr int kN = 30;
  Random random(20240611);
  EntryMap a;
  for (int i = 0; i < kN; ++i) {
    a[{i, i}] = 4.0 + static_cast<double>(random.next() % 100) / 100.0;
    for (int d : {1, 4, 11}) {
      if (i + d >= kN) continue;
      a[{i + d, i}] = random.thousandths() / 1000.0;
      a[{i, i + d}] = random.thousandths() / 1000.0;
    }
  }
  return a;
}

const char *field_name(char field) {
  switch (field) {
    case 'P': return "pattern";
    case 'I': return "integer";
    case 'C': return "complex";
    default: return "unknown";
  }
}

// Bytes the program holds at its peak for an n x n matrix of `entries`
// entries (after expansion): the entry map and the triangles made from it,
// and the dense blocks of thousandths alive at once (the trial block, one
// block per case of a multiply check, and a 2n x 2n block). A float, so
// that no size overflows.
double peak_bytes(double n, double entries) {
  const double map_node = 80.0;         // a std::map node and its allocation
  const double triangle_entries = 6.0;  // the triangles and their copies
  return entries * (map_node + triangle_entries * sizeof(Entry)) +
         (1.0 + check_data::kRhsBlocksPerStream + 4.0) * n * n * sizeof(int);
}

// The memory the program may use: the machine's memory, or less when the
// process is limited.
double usable_bytes() {
  double usable = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGE_SIZE);
  for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit limit;
    if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
      usable = std::min(usable, static_cast<double>(limit.rlim_cur));
  }
  return usable;
}

void require_memory(const std::string &source, int n, double entries) {
  const double needed = peak_bytes(n, entries);
  const double usable = usable_bytes();
  if (needed > usable) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "a %d x %d matrix needs about %.3g GB of memory for its data sets; "
                  "%.3g GB can be used",
                  n, n, needed / 1e9, usable / 1e9);
    refuse(source, text);
  }
}

EntryMap read_matrix(const std::string &name, int *n) {
  std::fclose(open_input(name));
  mm_read_options options{};
  options.zero_based = 1;
  options.ignore_rest = 1;
  mm_matrix m;
  // The unit reads "stdin" as standard input; this program reads a file of that name.
  const int code = mm_read_matrix((name == "stdin" ? "./stdin" : name).c_str(), &options, &m);
  const mm_error e = *mm_last_error();
  const char *type = m.type;
  if (e.part == MM_PART_OPEN) refuse(name, cause_of(e.sys_errno));
  if (e.part == MM_PART_BANNER) refuse(name, "no Matrix Market banner of a known type");
  if (type[1] != 'C') refuse(name, "dense array file; a coordinate matrix is needed");
  if (type[2] != 'R') refuse(name, std::string(field_name(type[2])) + " matrix; real values are needed");
  if (e.part == MM_PART_TYPE) refuse(name, "inadmissible matrix type");
  // Negative rows or columns, and a symmetric file that is not square, are
  // refused below as not square.
  const bool not_square = m.stored >= 0 && (m.M < 0 || m.N < 0 || code == MMIO_BAD_SYMMETRY);
  if (e.part == MM_PART_SIZE && !not_square) {
    if (code == MMIO_OUT_OF_RANGE) refuse(name, "size line holds a number beyond the range of int");
    refuse(name, "size line cannot be read");
  }
  const int rows = m.M;
  const int cols = m.N;
  if (rows != cols || rows < 1)
    refuse(name, "matrix is " + std::to_string(rows) + " x " + std::to_string(cols) +
                     "; a square matrix is needed");
  const bool mirrored = type[3] == 'S' || type[3] == 'K';
  require_memory(name, rows, (mirrored ? 2.0 : 1.0) * m.stored);
  const std::string entry = "entry " + std::to_string(e.entry);
  if (code == MMIO_NO_MEMORY) refuse(name, "not enough memory for the matrix's entries");
  if (e.part == MM_PART_ENTRY) {
    if (code == MMIO_OUT_OF_RANGE) refuse(name, entry + " holds an index beyond the range of int");
    if (code == MMIO_BAD_INDEX) refuse(name, entry + " lies outside the matrix");
    if (code == MMIO_BAD_SYMMETRY) refuse(name, entry + " lies on the diagonal of a skew-symmetric matrix");
    refuse(name, entry + " cannot be read");
  }
  if (e.part == MM_PART_REST)
    refuse(name, "read error after the data used: " + cause_of(e.sys_errno ? e.sys_errno : EIO));
  if (code != 0) refuse(name, std::string(e.text).substr(std::string(e.text).find(": ") + 2));
  // Repeated entries are summed.
  EntryMap a;
  for (int k = 0; k < m.nz; ++k) a[{m.I[k], m.J[k]}] += m.val[k];
  mm_free_matrix(&m);
  *n = rows;
  return a;
}

// A triangle as entries, in the order its file lists them.
struct Triangle {
  const char *name;
  bool lower;
  bool unit;  // the diagonal, 1, is implied (strict triangle) or written
  std::vector<Entry> entries;
};

// The entries of the lower (or upper) triangle of A, or of D^-1 A for the
// unit triangles, listed column by column, or row by row with by_rows.
std::vector<Entry> triangle(const EntryMap &a, bool lower, bool unit,
                            bool with_diagonal, bool by_rows, int n) {
  std::vector<double> diagonal(n);
  for (const auto &[pos, v] : a)
    if (pos.first == pos.second) diagonal[pos.first] = v;
  std::vector<Entry> out;
  for (const auto &[pos, v] : a) {
    const auto [i, j] = pos;
    if (lower ? i < j : i > j) continue;
    if (i == j && !with_diagonal) continue;
    const double value = !unit ? v : i == j ? 1.0 : v / diagonal[i];
    out.push_back({i, j, value});
  }
  // The map is ordered by row then column.
  if (!by_rows)
    std::stable_sort(out.begin(), out.end(), [](const Entry &x, const Entry &y) {
      return x.col != y.col ? x.col < y.col : x.row < y.row;
    });
  return out;
}

// Solves op(T) X = B column by column by plain substitution and returns the
// distance the check programs print between op(T) X and B:
// sqrt(sum of squared differences) / n^2.
double trial_distance(const std::vector<Entry> &t, bool unit, bool lower_op,
                      bool transposed, int n, const std::vector<int> &b) {
  // Rows of op(T) without the diagonal, and its diagonal.
  std::vector<std::vector<std::pair<int, double>>> rows(n);
  std::vector<double> diag(n, 1.0);
  for (const Entry &e : t) {
    const int r = transposed ? e.col : e.row;
    const int c = transposed ? e.row : e.col;
    if (r == c) {
      if (!unit) diag[r] = e.value;
    } else {
      rows[r].push_back({c, e.value});
    }
  }
  double sum = 0.0;
  std::vector<double> x(n);
  std::vector<double> rhs(n);
  for (int col = 0; col < n; ++col) {
    for (int i = 0; i < n; ++i)
      rhs[i] = b[static_cast<size_t>(col) * n + i] / 1000.0;
    for (int s = 0; s < n; ++s) {
      const int i = lower_op ? s : n - 1 - s;
      double z = 0.0;
      for (const auto &[c, v] : rows[i]) z += x[c] * v;
      x[i] = (rhs[i] - z) / diag[i];
    }
    for (int i = 0; i < n; ++i) {
      double y = diag[i] * x[i];
      for (const auto &[c, v] : rows[i]) y += v * x[c];
      sum += (y - rhs[i]) * (y - rhs[i]);
    }
  }
  return std::sqrt(sum) / (static_cast<double>(n) * n);
}

// The shortest decimal form that reads back as the same double.
std::string number(double v) {
  char text[40];
  for (int digits : {15, 16, 17}) {
    std::snprintf(text, sizeof text, "%.*g", digits, v);
    if (std::strtod(text, nullptr) == v) break;
  }
  return text;
}

class Writer {
 public:
  explicit Writer(std::filesystem::path root) : root_(std::move(root)) {}

  // Writes one file through `write`, which prints to the stream it is given.
  template <typename Write>
  void file(const std::string &relative, Write write) {
    const std::filesystem::path path = root_ / relative;
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error)
      refuse(path.parent_path().string(), "cannot create the folder: " + error.message());
    OutputFile out(path.string());
    write(out.stream());
    out.commit();
  }

  void matrix(const std::string &relative, int n,
              const std::vector<Entry> &entries, const char *comment) {
    file(relative, [&](FILE *f) {
      MM_typecode code = {'M', 'C', 'R', 'G'};
      mm_write_banner(f, code);
      std::fprintf(f, "%% %s\n", comment);
      mm_write_mtx_crd_size(f, n, n, static_cast<int>(entries.size()));
      for (const Entry &e : entries)
        std::fprintf(f, "%d %d %s\n", e.row + 1, e.col + 1, number(e.value).c_str());
    });
  }

  // Dense array files of thousandths: a header "rows cols", then one line
  // per column. Each block is listed as stored (column-major) or, with
  // transposed, as its row-major listing.
  void blocks(const std::string &relative, int rows, int cols,
              const std::vector<const std::vector<int> *> &list,
              bool transposed = false) {
    file(relative, [&](FILE *f) {
      for (const std::vector<int> *block : list) {
        std::fprintf(f, "%d %d\n", rows, cols);
        for (int j = 0; j < cols; ++j) {
          for (int i = 0; i < rows; ++i) {
            const size_t at = transposed ? static_cast<size_t>(i) * cols + j
                                         : static_cast<size_t>(j) * rows + i;
            const int v = (*block)[at];
            std::fprintf(f, "%s%d.%03d ", v < 0 ? "-" : "", std::abs(v) / 1000,
                         std::abs(v) % 1000);
          }
          std::fprintf(f, "\n");
        }
      }
    });
  }

 private:
  std::filesystem::path root_;
};

std::vector<int> random_block(Random &random, size_t size) {
  std::vector<int> block(size);
  for (int &v : block) v = random.thousandths();
  return block;
}

[[noreturn]] void usage() {
  std::fprintf(stderr, "usage: make-check-data DIR [--from FILE] [--seed N]\n");
  std::exit(2);
}

// A seed is a decimal number from 0 to 2^64 - 1: no sign, no blanks, no
// other base (strtoull alone would take "-1" as 2^64 - 1 and clamp larger
// numbers silently).
std::uint64_t parse_seed(const char *text) {
  const bool digits = *text != '\0' && std::strspn(text, "0123456789") == std::strlen(text);
  errno = 0;
  const std::uint64_t seed = digits ? std::strtoull(text, nullptr, 10) : 0;
  if (!digits || errno == ERANGE) {
    std::fprintf(stderr, "make-check-data: --seed %s: a decimal number from 0 to %llu is needed\n",
                 text, static_cast<unsigned long long>(UINT64_MAX));
    usage();
  }
  return seed;
}

}  // namespace

int main(int argc, char **argv) {
  set_refusal_stream(stderr, "make-check-data: ");
  const char *dir = nullptr;
  const char *from = nullptr;
  std::uint64_t seed = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--from" && i + 1 < argc) {
      from = argv[++i];
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = parse_seed(argv[++i]);
    } else if (arg.rfind("--", 0) != 0 && dir == nullptr) {
      dir = argv[i];
    } else {
      usage();
    }
  }
  if (dir == nullptr) usage();

  int n = 30;
  const EntryMap a = from ? read_matrix(from, &n) : builtin_matrix();
  const std::string source = from ? from : "the built-in matrix";
  for (int i = 0; i < n; ++i) {
    const auto it = a.find({i, i});
    if (it == a.end())
      refuse(source, "diagonal entry (" + std::to_string(i + 1) + ", " +
                         std::to_string(i + 1) + ") is missing; the solvers divide by it");
    if (it->second == 0.0)
      refuse(source, "diagonal entry (" + std::to_string(i + 1) + ", " +
                         std::to_string(i + 1) + ") is zero; the solvers divide by it");
  }

  Random random(seed);
  const size_t size = static_cast<size_t>(n) * n;
  const std::vector<int> b = random_block(random, size);

  const Triangle lower{"lower", true, false, triangle(a, true, false, true, false, n)};
  const Triangle upper{"upper", false, false, triangle(a, false, false, true, true, n)};
  const Triangle unit_lower{"unit lower", true, true,
                            triangle(a, true, true, false, false, n)};
  const Triangle unit_upper{"unit upper", false, true,
                            triangle(a, false, true, false, false, n)};
  for (const Triangle *t : {&lower, &upper, &unit_lower, &unit_upper}) {
    for (bool transposed : {false, true}) {
      const double d = trial_distance(t->entries, t->unit, t->lower != transposed,
                                      transposed, n, b);
      if (!(d <= kTrialLimit)) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3g", d);
        refuse(source, std::string("the ") + t->name + " triangle" +
               (transposed ? " (transposed)" : "") +
               " is too ill-conditioned for the solve checks (trial distance " +
               text + ")");
      }
    }
  }

  Writer out(dir);
  const std::string note = "written by make-check-data from " + source;
  auto with_diagonal = [&](bool lower_part) {
    return triangle(a, lower_part, true, true, false, n);
  };
  using namespace check_data;
  auto in = [](const TriangleSet &set, const char *name) { return std::string(set.dir) + name; };
  out.matrix(in(kUnitUpper, kUnitUpper.matrix), n, unit_upper.entries, note.c_str());
  out.matrix(in(kUnitUpper, kUnitUpper.second_matrix), n, with_diagonal(false), note.c_str());
  out.matrix(in(kUnitLower, kUnitLower.matrix), n, unit_lower.entries, note.c_str());
  out.matrix(in(kUnitLower, kUnitLower.second_matrix), n, with_diagonal(true), note.c_str());
  out.matrix(in(kLower, kLower.matrix), n, lower.entries, note.c_str());
  out.matrix(in(kUpper, kUpper.matrix), n, upper.entries, note.c_str());
  out.matrix(std::string(kVectorDir) + kVectorMatrix, n, lower.entries, note.c_str());

  // The first right-hand-side block is the one the trial solved. The
  // multiply checks (lower and upper sets) read one block per case that
  // reads one from their stream.
  bool first = true;
  for (const TriangleSet *set : kTriangleSets) {
    const std::vector<int> b1 = first ? b : random_block(random, size);
    first = false;
    std::vector<const std::vector<int> *> list{&b1};
    std::vector<std::vector<int>> more;
    if (set == &kLower || set == &kUpper) {
      for (int extra = 1; extra < kRhsBlocksPerStream; ++extra)
        more.push_back(random_block(random, size));
      for (const auto &block : more) list.push_back(&block);
    }
    out.blocks(in(*set, kRhs), n, n, list);
    out.blocks(in(*set, kRhsRowMajor), n, n, {&b1}, true);
    const std::vector<int> bb = random_block(random, 4 * size);
    out.blocks(in(*set, kLarge), 2 * n, 2 * n, {&bb});
    out.blocks(in(*set, kLargeRowMajor), 2 * n, 2 * n, {&bb}, true);
  }
  const std::vector<int> x = random_block(random, n);
  out.blocks(std::string(kVectorDir) + kVectorFile, n, 1, {&x});

  std::printf("make-check-data: wrote %s from %s (%d x %d, seed %llu)\n", dir,
              source.c_str(), n, n, static_cast<unsigned long long>(seed));
  return finish_output();
}
