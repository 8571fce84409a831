/*
 * Turns a Matrix Market file into zero-based triplets or ends the program with one message.
 * read_matrix_or_exit lets the mmio unit parse everything first, then goes through the matrix and
 * error records in a fixed order to choose which cause to name. The arrays then belong to the
 * triplets, which can be tested for empty lines and are freed by release_triplets.
 */
#include "check_input.h"

#include <cerrno>
#include <cstring>

namespace {

// The unit's string is copied and freed here; a null result becomes empty text.
std::string words_of(const MM_typecode matcode) {
  char *words = mm_typecode_to_str(matcode);
  std::string text = words ? words : "";
  std::free(words);
  return text;
}

}  // namespace

void out_of_memory() {
  std::fputs("out of memory\n", stdout);
  end_program(1);
}

namespace {

// The cause of a failed read of path, as the programs word it, for what
// the record tells of the stages before the entries.
[[noreturn]] void refuse_header(const std::string &path, const mm_error &e, const mm_matrix &m) {
  if (e.part == MM_PART_OPEN) refuse(path, cause_of(e.sys_errno));
  if (e.part == MM_PART_BANNER)
    refuse(path, e.sys_errno ? cause_of(e.sys_errno) : "Could not process Matrix Market banner.");
  if (e.part == MM_PART_SIZE) {
    if (e.code == MMIO_OUT_OF_RANGE)
      refuse(path, "the size line holds a number beyond the range of int.");
    // Sizes come before symmetry, so a negative size is named even when the code reports a bad
    // symmetry.
    if (m.M < 0 || m.N < 0 || m.stored < 0) refuse(path, "Matrix size cannot be used.");
    if (e.code == MMIO_BAD_SYMMETRY)
      refuse(path, "Matrix must be square: its file stores one triangle of a symmetric matrix.");
    refuse(path, e.sys_errno ? cause_of(e.sys_errno) : "the size line cannot be read");
  }
  // The record's own words, after the file name it starts with.
  refuse(path, std::string(e.text).substr(std::string(e.text).find(": ") + 2));
}

}  // namespace

Triplets read_matrix_or_exit(const std::string &path, MM_typecode matcode,
                             const MatrixRules &rules) {
  mm_read_options options{};
  options.stored_only = !rules.expand;
  options.zero_based = 1;
  options.refuse_complex = 1;
  options.ignore_rest = 1;
  if (!rules.banner) std::memcpy(options.given_type, "MCRG", sizeof(MM_typecode));
  mm_matrix m;
  // The unit reads "stdin" as standard input; the programs read a file of that name.
  const int code = mm_read_matrix((path == "stdin" ? "./stdin" : path).c_str(), &options, &m);
  const mm_error e = *mm_last_error();
  std::memcpy(matcode, m.type, sizeof(MM_typecode));
  // The type letters count once the banner stage has passed, even if a later stage failed. A
  // complex matrix with a broken size line is therefore refused as complex.
  const bool decoded = code == 0 || (e.part != MM_PART_OPEN && e.part != MM_PART_BANNER);
  if (decoded) {
    if (matcode[1] == 'C' && matcode[2] == 'C')
      refuse(path, "Sorry, this application does not support Market Market type: [" +
                       words_of(matcode) + "]");
    if (matcode[1] == 'A') refuse(path, "a dense array file; a coordinate matrix is needed");
    if (matcode[2] == 'P')
      refuse(path, "a pattern matrix holds no values; a real matrix is needed");
    if (matcode[3] == 'H') refuse(path, "hermitian matrices are not supported");
  }
  // Relies on the parts being numbered in reading order. Failures after the size line wait, so
  // that shape and file size are judged before memory or entries.
  if (code != 0 && e.part <= MM_PART_SIZE) refuse_header(path, e, m);
  if (rules.square && (m.M != m.N || m.M < 1))
    refuse(path, "Matrix must be square with at least one row.");
  // An entry takes at least six characters ("1 1 1" and a separator).
  require_room(path, m.stored, 6,
               "the " + std::to_string(m.stored) + " entries its size line announces.");
  const std::string entry = "Matrix entry " + std::to_string(e.entry);
  if (code == MMIO_NO_MEMORY) out_of_memory();
  if (e.part == MM_PART_ENTRY && code == MMIO_BAD_INDEX) refuse(path, entry + " lies outside the matrix.");
  if (e.part == MM_PART_ENTRY && code == MMIO_OUT_OF_RANGE)
    refuse(path, entry + " holds an index beyond the range of int.");
  if (e.part == MM_PART_ENTRY && code == MMIO_SHORT_INPUT) refuse(path, entry + " cannot be read.");
  if (e.part == MM_PART_REST)
    refuse(path, "read error after the data used: " + cause_of(e.sys_errno ? e.sys_errno : EIO));
  // code may still hold a symmetry or entry-count error here; both are reported only after the
  // callback, so a refusal inside it comes first.
  if (rules.after_entries) rules.after_entries(m.N);
  if (e.part == MM_PART_ENTRY && code == MMIO_BAD_SYMMETRY)
    refuse(path, entry + " lies on the diagonal of a skew-symmetric matrix.");
  if (e.part == MM_PART_MATRIX && code == MMIO_OUT_OF_RANGE)
    refuse(path, "the whole matrix holds more entries than an int counts");
  if (code != 0) refuse_header(path, e, m);

  Triplets t;
  t.M = m.M;
  t.N = m.N;
  t.nz = m.nz;
  t.stored = m.stored;
  // Only the pointers are handed over, so m's arrays must not be freed separately.
  t.I = m.I;
  t.J = m.J;
  t.val = m.val;
  if (rules.one_based) {
    t.I1 = allocate<int>(t.nz);
    t.J1 = allocate<int>(t.nz);
    for (int k = 0; k < t.nz; ++k) {
      t.I1[k] = t.I[k] + 1;
      t.J1[k] = t.J[k] + 1;
    }
  }
  return t;
}

void require_no_empty_lines(const Triplets &t, const std::string &path, bool by_rows) {
  // Of more lines than entries some line is empty, the first of them among
  // the first nz + 1: only those are counted.
  const int n = by_rows ? t.M : t.N;
  // With 10 lines and 3 entries, 4 lines are counted: 3 entries cannot fill them all, so an empty
  // one is found without allocating by the matrix size. nz + 1 cannot overflow, since nz is below
  // n in that branch.
  const int counted = n <= t.nz ? n : t.nz + 1;
  const int *index = by_rows ? t.I : t.J;
  int *count = allocate<int>(counted);
  for (int k = 0; k < t.nz; ++k)
    if (index[k] < counted) ++count[index[k]];
  int empty = -1;
  for (int r = 0; r < counted && empty < 0; ++r)
    if (count[r] == 0) empty = r;
  std::free(count);
  if (empty >= 0)
    refuse(path, std::string("Matrix ") + (by_rows ? "row " : "column ") +
                     std::to_string(empty + 1) + " holds no entry.");
}

void release_triplets(Triplets &t) {
  std::free(t.I);
  std::free(t.J);
  std::free(t.I1);
  std::free(t.J1);
  std::free(t.val);
  // Resetting the pointers to null makes a repeated release harmless, as free ignores null.
  t = Triplets();
}
