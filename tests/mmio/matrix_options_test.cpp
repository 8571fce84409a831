// The whole-matrix read against an expansion written here from the entries
// the test generated: every field and symmetry, both index bases, stored or
// expanded, plain and compressed files, at one, two and seven threads. The
// files pass the size from which the reader takes several threads, and the
// record of the call shows that it did.
#include <mmio/mmio.h>
#include <sparsekern/threads.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mmio/gzip_bytes.h"
#include "mmio/mm_api.h"
#include "mmio/temp_files.h"
#include "sparsekern/detail/threads.h"

namespace {

// One line of the file, with 1-based indices as written there. im stays 0 unless the field is
// complex.
struct Entry {
  int i, j;
  double re, im;
};

// Both members come from the same loop, so entries[k] is the k-th entry line of text.
struct Generated {
  std::string text;
  std::vector<Entry> entries;
};

// Letters are those of the kinds tables; a letter not tested for falls through to complex, as it
// does to hermitian below.
const char *field_word(char field) {
  return field == 'R' ? "real" : field == 'I' ? "integer" : field == 'P' ? "pattern" : "complex";
}
const char *symmetry_word(char symmetry) {
  return symmetry == 'G' ? "general"
         : symmetry == 'S' ? "symmetric"
         : symmetry == 'K' ? "skew-symmetric"
                           : "hermitian";
}

// About 1.3 MB of entries of an order-500 matrix: random positions (the
// lower triangle for the symmetric kinds, where a skew file's diagonal
// holds zeros only and a hermitian one's real values), values that read
// back exactly.
Generated generate(char field, char symmetry) {
  constexpr int kOrder = 500;
  // Each pair of letters used here gives its own seed, so every kind has different but repeatable
  // data.
  std::mt19937_64 rng(static_cast<unsigned>(field * 31 + symmetry));
  std::uniform_int_distribution<int> index(1, kOrder), small(-999, 999);
  std::uniform_real_distribution<double> unit(-1, 1);
  std::vector<Entry> entries;
  std::string body;
  char line[96];
  // The limit is 1355776 bytes of text, not a number of entries, so kinds with short lines such as
  // pattern get more entries. Positions may repeat; repeats are kept as separate entries, and the
  // read must keep them too.
  while (body.size() < (1u << 20) + (300u << 10)) {
    Entry e{index(rng), index(rng), 0, 0};
    // Moves an entry above the diagonal to its mirror position: (3,7) becomes (7,3).
    if (symmetry != 'G' && e.i < e.j) std::swap(e.i, e.j);
    if (field == 'I') {
      e.re = small(rng);
      e.im = 0;
    } else if (field != 'P') {
      // The remainder keeps the sign of small's draw, so the exponent runs from -19 to 19.
      e.re = std::ldexp(unit(rng), small(rng) % 20);
      e.im = field == 'C' ? std::ldexp(unit(rng), small(rng) % 20) : 0;
    }
    // The diagonal is adjusted before the line is printed, so that the text and the recorded entry
    // agree.
    if (e.i == e.j && symmetry == 'K') e.re = e.im = 0;
    if (e.i == e.j && symmetry == 'H') e.im = 0;
    if (field == 'P')
      std::snprintf(line, sizeof line, "%d %d\n", e.i, e.j);
    else if (field == 'I')
      std::snprintf(line, sizeof line, "%d %d %d\n", e.i, e.j, static_cast<int>(e.re));
    else if (field == 'R')
      std::snprintf(line, sizeof line, "%d %d %.17g\n", e.i, e.j, e.re);
    else
      std::snprintf(line, sizeof line, "%d %d %.17g %.17g\n", e.i, e.j, e.re, e.im);
    body += line;
    entries.push_back(e);
  }
  // The size line needs the final entry count, so the header is put before the body only now.
  std::string text = std::string("%%MatrixMarket matrix coordinate ") + field_word(field) + " " +
                     symmetry_word(symmetry) + "\n% generated\n" + std::to_string(kOrder) + " " +
                     std::to_string(kOrder) + " " + std::to_string(entries.size()) + "\n" + body;
  return {text, entries};
}

// What the read must give, built from the generated entries: the stored
// entries, then (expanded) the mirror of each one off the diagonal, both in
// generated order.
struct Expected {
  std::vector<int> I, J;
  std::vector<double> val;
};

// Runs over the entries twice rather than adding each mirror beside its entry, because the arrays
// are compared in order. Two entries off the diagonal and one on it give 3 stored and 5 expanded.
Expected expand(const std::vector<Entry> &entries, char field, char symmetry, bool expanded,
                int base, bool ones) {
  Expected x;
  // Turns the file's 1-based index into the asked base: 1 becomes 0 for base 0 and stays 1 for
  // base 1. A complex entry adds two doubles, real then imaginary; a pattern entry adds none
  // unless ones is set.
  const auto put = [&](int i, int j, double re, double im) {
    x.I.push_back(i - 1 + base);
    x.J.push_back(j - 1 + base);
    if (field == 'P') {
      if (ones) x.val.push_back(1.0);
    } else {
      x.val.push_back(re);
      if (field == 'C') x.val.push_back(im);
    }
  };
  for (const Entry &e : entries) put(e.i, e.j, e.re, e.im);
  if (expanded && symmetry != 'G')
    for (const Entry &e : entries) {
      if (e.i == e.j) continue;
      // A complex entry 2+3i at (3,1) is mirrored at (1,3) as 2+3i for symmetric, -2-3i for
      // skew-symmetric and 2-3i for hermitian.
      if (symmetry == 'S') put(e.j, e.i, e.re, e.im);
      if (symmetry == 'K') put(e.j, e.i, -e.re, -e.im);
      if (symmetry == 'H') put(e.j, e.i, e.re, -e.im);
    }
  return x;
}

// No expected values means a null array, as for a pattern file read without ones. Otherwise b must
// hold at least a.size() doubles, so callers check nz first. Comparing bits tells -0.0 from 0.0.
bool same_bits(const std::vector<double> &a, const double *b) {
  return a.empty() ? b == nullptr
                   : b != nullptr && std::memcmp(a.data(), b, a.size() * sizeof(double)) == 0;
}

class MatrixOptions : public TempFiles {
 protected:
  // Runs even when a fatal assertion ends the test early, so a thread count set in the loops is
  // not left for later tests.
  void TearDown() override {
    sparsekern_set_num_threads(0);
    TempFiles::TearDown();
  }
};

TEST_F(MatrixOptions, EveryFieldSymmetryBaseAndThreadCountGivesTheIndependentExpansion) {
  const struct {
    char field, symmetry;
  } kinds[] = {{'R', 'G'}, {'R', 'S'}, {'R', 'K'}, {'I', 'G'}, {'I', 'S'}, {'I', 'K'},
               {'I', 'H'}, {'P', 'G'}, {'P', 'S'}, {'C', 'G'}, {'C', 'S'}, {'C', 'K'},
               {'C', 'H'}};
  // Each kind is generated and written once, then read under 72 combinations of source,
  // strictness, base, expansion and threads, at each index width.
  for (const auto &kind : kinds) {
    const Generated g = generate(kind.field, kind.symmetry);
    const std::string name = std::string(1, kind.field) + kind.symmetry;
    const std::string plain = file(name + ".mtx", g.text);
    const std::string packed = file(name + ".mtx.gz", gzip(g.text));
    // A marker, not a file name: the read below compares path with it to choose the in-memory
    // reader.
    const std::string memory = "memory";  // the text read from memory
    for (const std::string &path : {plain, packed, memory})
      for (bool strict : {false, true})
      for (int base : {0, 1})
        for (bool expanded : {false, true})
          for (int threads : {1, 2, 7})
            for (sktest::Width w : sktest::kWidths) {
              SCOPED_TRACE(path + (strict ? " strict" : "") + " base " + std::to_string(base) +
                           (expanded ? " expanded" : " stored") + " threads " +
                           std::to_string(threads) + (w == sktest::Width::k64 ? " 64-bit" : ""));
              sparsekern_set_num_threads(threads);
              mm_read_options options{};
              // Base 0 also switches on pattern_ones and, for strict integer reads,
              // integer_values. Both settings of each are covered without further loops.
              options.zero_based = base == 0;
              options.stored_only = !expanded;
              options.pattern_ones = base == 0;  // both ways, for pattern files
              options.strict_lines = strict;
              // Exact integers, both ways, where the lines are strict.
              const bool exact = strict && kind.field == 'I' && base == 0;
              options.integer_values = exact;
              const Expected x = expand(g.entries, kind.field, kind.symmetry, expanded, base,
                                        options.pattern_ones);
              // The body is compiled for each index type. A failing ASSERT inside returns from
              // this lambda only, and the loops go on with the next combination.
              sktest::with_width(w, [&](auto index) {
                using Api = MmApi<decltype(index)>;
                typename Api::Matrix m;
                // Cleared before the read so that the thread record checked below belongs to this
                // call and not to an earlier one.
                sparsekern::detail::last_call() = {};
                ASSERT_EQ(path == memory ? Api::read_matrix_memory(g.text.data(), g.text.size(),
                                                                   "memory", &options, &m)
                                         : Api::read_matrix(path.c_str(), &options, &m),
                          0)
                    << mm_last_error()->text;
                EXPECT_EQ(mm_last_error()->code, 0);
                // The type keeps the symmetry named in the file, also after expansion: a real
                // symmetric file gives MCRS either way.
                EXPECT_EQ(std::strncmp(m.type, ("MC" + name).c_str(), 4), 0);
                // A build without OpenMP reads on one thread whatever the count
                // asked for; text in memory is read on threads by the strict rules only.
                if ((path == plain || strict) && sparsekern_get_num_threads() > 1) {
                  // Without this check a fall-back to one thread would go unnoticed, since the
                  // matrix would be the same.
                  EXPECT_GT(sparsekern::detail::last_call().threaded_entries, 0);
                }
                if (exact) {
                  // Exact integers arrive in ival, and val must then be null. They are compared as
                  // numbers, not bits, because the mirror of a skew zero is -0.0 in x and plain 0
                  // in ival.
                  ASSERT_EQ(m.val, nullptr);
                  ASSERT_NE(m.ival, nullptr);
                  for (size_t k = 0; k < x.val.size(); ++k)
                    ASSERT_EQ(static_cast<double>(m.ival[k]), x.val[k]) << k;
                }
                EXPECT_EQ(m.M, 500);
                EXPECT_EQ(m.N, 500);
                // stored counts the file's entries even when expanded, while nz includes the
                // mirrors.
                EXPECT_EQ(m.stored, static_cast<long long>(g.entries.size()));
                // Must be fatal: the comparisons below read as many elements from m as x holds.
                ASSERT_EQ(m.nz, static_cast<long long>(x.I.size()));
                // Order counts, so entries read on several threads must still come out in file
                // order, with the mirrors after them.
                EXPECT_TRUE(std::equal(x.I.begin(), x.I.end(), m.I));
                EXPECT_TRUE(std::equal(x.J.begin(), x.J.end(), m.J));
                if (!exact) {
                  EXPECT_TRUE(same_bits(x.val, m.val));
                }
                Api::free_matrix(&m);
              });
            }
  }
}

// Array files: the dense matrix column by column, from a general listing
// or from the lower triangle the symmetric kinds store.
TEST_F(MatrixOptions, ArrayFilesGiveTheWholeMatrixOrTheStoredValues) {
  const struct {
    char field, symmetry;
  } kinds[] = {{'R', 'G'}, {'R', 'S'}, {'R', 'K'}, {'I', 'S'}, {'C', 'G'}, {'C', 'H'}, {'C', 'K'}};
  constexpr int n = 4;
  for (const auto &kind : kinds) {
    // Doubles per matrix element: a complex one takes two, real then imaginary.
    const int per = kind.field == 'C' ? 2 : 1;
    // A(i, j) for the lower triangle (i >= j), from 1 on.
    const auto lower = [&](int i, int j, int part) {
      if (kind.symmetry == 'H' && i == j && part == 1) return 0.0;
      return (kind.field == 'I' ? 1.0 : 0.5) * (10 * (i + 1) + j + 1) * (part ? -1 : 1);
    };
    std::vector<double> whole(per * n * n), stored;
    std::string text = std::string("%%MatrixMarket matrix array ") + field_word(kind.field) +
                       " " + symmetry_word(kind.symmetry) + "\n" + std::to_string(n) + " " +
                       std::to_string(n) + "\n";
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int part = 0; part < per; ++part) {
          // Of the 16 positions a general file lists all, a symmetric or hermitian one 10, and a
          // skew-symmetric one 6, without its diagonal.
          const bool listed = kind.symmetry == 'G' || i > j || (i == j && kind.symmetry != 'K');
          const double v = kind.symmetry == 'G' || i >= j ? lower(i, j, part) : lower(j, i, part);
          // Above the diagonal v is the mirror element's value, and the sign turns it into this
          // one's. Skew (0,1) takes 10.5-10.5i from (1,0) and becomes -10.5+10.5i; hermitian
          // changes only the imaginary part.
          const double sign = kind.symmetry == 'G' || i >= j ? 1.0
                              : kind.symmetry == 'K'         ? -1.0
                              : kind.symmetry == 'H' && part ? -1.0
                                                             : 1.0;
          // Column by column, parts side by side: the imaginary part of (2,1) is at 2 * (2 + 1 *
          // 4) + 1 = 13. A skew diagonal is not in the file, so its zeros must come from the
          // reader.
          whole[per * (i + j * n) + part] = kind.symmetry == 'K' && i == j ? 0.0 : sign * v;
          if (listed) {
            stored.push_back(v);
            // The six decimals of std::to_string hold these multiples of 0.5 exactly, so the
            // values can be compared by bits. Integers are printed without a decimal point.
            text += (kind.field == 'I' ? std::to_string(static_cast<long long>(v)) : std::to_string(v)) +
                    (part + 1 < per ? " " : "\n");
          }
        }
    const std::string path = file("array.mtx", text);
    for (bool strict : {false, true})
    for (bool expanded : {false, true})
      for (sktest::Width w : sktest::kWidths) {
        SCOPED_TRACE(text.substr(0, 60) + (strict ? " strict" : "") +
                     (expanded ? " expanded" : " stored") +
                     (w == sktest::Width::k64 ? " 64-bit" : ""));
        mm_read_options options{};
        options.stored_only = !expanded;
        options.strict_lines = strict;
        // As in the coordinate test, exact integers are asked for only together with strict lines.
        options.integer_values = strict && kind.field == 'I';
        sktest::with_width(w, [&](auto index) {
          using Api = MmApi<decltype(index)>;
          typename Api::Matrix m;
          ASSERT_EQ(Api::read_matrix(path.c_str(), &options, &m), 0) << mm_last_error()->text;
          // An array file lists no positions; the place in the value array implies them, so both
          // index arrays stay null.
          EXPECT_EQ(m.I, nullptr);
          EXPECT_EQ(m.J, nullptr);
          // Counts elements, not doubles: the complex hermitian file holds 20 doubles, which are
          // 10 elements.
          EXPECT_EQ(m.stored, static_cast<long long>(stored.size()) / per);
          // A general file has nothing to expand, so both settings must give the whole matrix.
          const std::vector<double> &x = expanded || kind.symmetry == 'G' ? whole : stored;
          ASSERT_EQ(m.nz, static_cast<long long>(x.size()) / per);
          if (options.integer_values) {
            ASSERT_EQ(m.val, nullptr);
            ASSERT_NE(m.ival, nullptr);
            EXPECT_TRUE(std::equal(x.begin(), x.end(), m.ival));
          } else {
            EXPECT_TRUE(same_bits(x, m.val));
          }
          Api::free_matrix(&m);
        });
      }
  }
}

}  // namespace
