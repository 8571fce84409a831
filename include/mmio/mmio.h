/*
 * mmio: reading and writing Matrix Market exchange files.
 *
 * A file starts with a banner line, "%%MatrixMarket" followed by the object,
 * format, field and symmetry words; then any number of comment lines (first
 * character '%'), a size line and, for coordinate files, the entries: a row
 * index, a column index (both 1-based as written) and zero (pattern), one
 * (real) or two (complex, real part first) values.
 *
 * The stream operations work on a stream the caller opened and keeps; they
 * never open or close it. Every operation returns 0 on success or one of the
 * MMIO_* codes below and prints nothing, except mm_read_unsymmetric_sparse,
 * which returns 0 or -1 and prints a message for each failure but the first.
 * Memory handed to callers comes from malloc and is released with free.
 *
 * Choices this implementation makes where the format leaves room:
 *  - Lines of any length. The banner line and a size line are consumed
 *    whole and scanned whole, however long; a comment line is skipped whole.
 *    A NUL character ends what is scanned of a banner or size line (the rest
 *    of that line is still consumed).
 *  - A banner token longer than 63 characters keeps its first 63 characters;
 *    the rest of it is skipped and does not count as a further token. Every
 *    word is shorter than that, so such a token is judged as if read in
 *    full: a keyword followed by further characters is accepted, a long
 *    word gives MMIO_BAD_TYPE.
 *  - When the size readers, after the size line failed, scan further
 *    numbers from the stream and a read stops at a character that cannot be
 *    part of an integer without consuming anything, they give up with
 *    MMIO_SHORT_INPUT instead of retrying the same read forever.
 *  - Numbers are scanned exactly as the formatted reads "%d" and "%lg" of
 *    the C runtime scan them (white space skipped first, the longest prefix
 *    of a number taken): results, codes and the entries kept before a
 *    failure are the same, and the entry readers leave the stream where
 *    those reads would. One departure: a size or an index outside the range
 *    of int (beyond 2147483647 or below -2147483648) is not narrowed to its
 *    low 32 bits; the reader consumes it, stores nothing for it and returns
 *    MMIO_OUT_OF_RANGE (the whole-file readers too; mm_read_unsymmetric_sparse
 *    prints "read_unsymmetric_sparse(): a matrix size is out of range.\n" or
 *    "read_unsymmetric_sparse(): index out of range in entry K.\n" to
 *    standard error and returns -1).
 *  - mm_write_banner and mm_write_mtx_crd, given a type code that has no text
 *    form (mm_typecode_to_str gives null), write nothing, create no file and
 *    return MMIO_BAD_TYPE.
 *  - mm_write_mtx_crd reports MMIO_WRITE_FAILED when any of its writes, or
 *    closing the file (flushing standard output), fails. It writes a new
 *    file beside the named one and renames it onto it when all of it was
 *    written, so a failure (a full disk, say) or a program killed meanwhile
 *    leaves an existing file as it was; the new file keeps the old one's
 *    owner, group, permission bits and extended attributes (its POSIX ACL
 *    among them), its name fits wherever the target's does, and a symbolic
 *    link keeps naming it. A name that is not a regular file (a device, a
 *    pipe), a file with further hard links or of another owner, a file
 *    whose group or attributes a new file cannot be given, and a file in a
 *    folder that takes no new file are written in place, as fopen "w"
 *    writes them.
 *  - mm_read_mtx_crd sets *I, *J and *val to null first. It refuses
 *    integer-field files with MMIO_BAD_TYPE, and a negative entry count or
 *    arrays that cannot be allocated with MMIO_SHORT_INPUT, handing nothing
 *    out. The arrays it hands out are zero-filled, so after a short file the
 *    elements of the entries never read hold 0; their memory is then given
 *    back to the system (without huge pages), so that it costs nothing until
 *    the caller writes it.
 *  - mm_read_unsymmetric_sparse sets *val_, *I_ and *J_ to null first and
 *    hands arrays out only on success. A negative entry count fails like an
 *    unreadable size line; a file with fewer entries than announced prints
 *    "read_unsymmetric_sparse(): could not read entry K of NZ.\n" to
 *    standard error, an index of -2147483648 (which has no 0-based form)
 *    "read_unsymmetric_sparse(): index out of range in entry K.\n", a read
 *    error after the entries "read_unsymmetric_sparse(): read error after
 *    the entries.\n"; a failed allocation prints nothing. All return -1.
 *  - The whole-file readers open files with mm_fopen_read, so gzip files
 *    are read directly, and read a file they opened to its end: a read
 *    error there (damaged compressed data) fails the call
 *    (MMIO_SHORT_INPUT, or -1).
 *  - Threads (OpenMP; the count is sparsekern_get_num_threads(), set by
 *    sparsekern_set_num_threads or else the runtime's, one inside a caller's
 *    parallel region): the whole-file readers parse a regular file of a
 *    megabyte or more on several threads, decompress a gzip file on a
 *    thread of its own while they parse it (the thread ends before they
 *    return), and the writer formats 32768 entries or more on several
 *    threads. Arrays read and bytes written are
 *    the same whatever the thread count; a file with unusual or bad text
 *    gives the code and the stored entries of the serial reading.
 *  - The value format of the writer is "%20.16g" wherever that text reads
 *    back to the same double, and "%20.17g" otherwise, so every value
 *    written reads back to the same bits (a NaN as a NaN).
 *  - No C++ exception leaves any function. A reader whose block buffer
 *    cannot be allocated reads through the stream's own buffer instead.
 *
 * The operations keep no state between calls, except the error record of
 * the calling thread that some of them leave (mm_last_error, at the end).
 */
#ifndef MMIO_MMIO_H
#define MMIO_MMIO_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Four upper-case letters, not a terminated string:
 *   [0] object    M matrix
 *   [1] format    C coordinate, A array
 *   [2] field     R real, C complex, P pattern, I integer
 *   [3] symmetry  G general, S symmetric, H hermitian, K skew-symmetric
 * The cleared code is ' ', ' ', ' ', 'G'. */
typedef char MM_typecode[4];

#define MMIO_OPEN_FAILED 11  /* a named input file cannot be opened */
#define MMIO_SHORT_INPUT 12  /* input ended, or a line/entry held too few items */
#define MMIO_NO_BANNER 14    /* the first token is not "%%MatrixMarket" */
#define MMIO_BAD_TYPE 15     /* unknown, inadmissible or unsupported type */
#define MMIO_WRITE_FAILED 17 /* an output file cannot be opened, or a write failed */
#define MMIO_OUT_OF_RANGE 18 /* a size or index lies outside the range of int (int64_t: _64) */

/* Consumes the first line of f, however long, and decodes its banner into
 * matcode. A line that holds a NUL character is not text: of such a line
 * (here and in the size readers' comment and size lines) at most the first
 * 1024 characters are consumed, so endless NULs (/dev/zero) end the read.
 * The keyword is compared case-sensitively over its 14 characters; the four
 * words in any case. On failure the positions decoded before the failing
 * word keep their letters and the others their cleared values. The
 * combination is not judged (see mm_is_valid).
 * Returns 0, MMIO_SHORT_INPUT (no line, fewer than five tokens),
 * MMIO_NO_BANNER or MMIO_BAD_TYPE. */
int mm_read_banner(FILE *f, MM_typecode matcode);

/* The four words of matcode joined by single blanks, in a new string the
 * caller releases with free; null if a position holds an unlisted letter. */
char *mm_typecode_to_str(const MM_typecode matcode);

/* 1 unless the object is not M, or the code is a dense pattern, a real
 * hermitian, or a pattern hermitian or skew-symmetric matrix (then 0). */
int mm_is_valid(const MM_typecode matcode);

/* Writes "%%MatrixMarket" and the four words, each after one blank, and a
 * line feed. Returns 0, MMIO_WRITE_FAILED or MMIO_BAD_TYPE. */
int mm_write_banner(FILE *f, const MM_typecode matcode);

/* Skips comment lines and reads the size line "M N nz" (coordinate) or
 * "M N" (array). The outputs are set to 0 first. A size line that does not
 * hold the numbers (a blank line, for instance) is passed over and the
 * numbers are then taken from the stream that follows, across lines.
 * Returns 0, MMIO_SHORT_INPUT or MMIO_OUT_OF_RANGE (a number outside the
 * range of int; the outputs before it hold what was read). */
int mm_read_mtx_crd_size(FILE *f, int *M, int *N, int *nz);
int mm_read_mtx_array_size(FILE *f, int *M, int *N);

/* Write "%d %d %d\n" and "%d %d\n". Return 0 or MMIO_WRITE_FAILED. */
int mm_write_mtx_crd_size(FILE *f, int M, int N, int nz);
int mm_write_mtx_array_size(FILE *f, int M, int N);

/* Reads nz entries into I[i], J[i] and, by the field of matcode, val[i]
 * (real), val[2i], val[2i+1] (complex) or nothing (pattern; val may be
 * null). Line breaks between numbers carry no meaning. M and N are not used.
 * Returns 0, MMIO_SHORT_INPUT at the first entry that cannot be read in
 * full (the entries before it, and the numbers of it that were read, stay
 * stored), MMIO_OUT_OF_RANGE in the same way at the first index outside the
 * range of int, or MMIO_BAD_TYPE, without reading, for any other field.
 * A stream on a pipe is read past its own buffer in large blocks, of which
 * only what was parsed is taken from the pipe; a pipe that holds less than
 * 1 MB is enlarged to hold 1 MB where the system allows it. */
int mm_read_mtx_crd_data(FILE *f, int M, int N, int nz, int I[], int J[],
                         double val[], const MM_typecode matcode);

/* Reads one entry the same way: *real for real and complex, *imag for
 * complex only, neither for pattern. */
int mm_read_mtx_crd_entry(FILE *f, int *I, int *J, double *real, double *imag,
                          const MM_typecode matcode);

/* Opens a file for reading like fopen(fname, "r"), null with errno set on
 * failure. A file that starts with the gzip magic bytes (1f 8b) gives a
 * stream of its decompressed bytes instead, read as it goes with bounded
 * memory; concatenated members read as one. Truncated or corrupt compressed
 * data, or data after a member that is not a further member, is a read
 * error of that stream (ferror). The stream cannot be repositioned; close it
 * with fclose. Every operation of this header that reads a stream works on
 * it, and the whole-file readers open their files this way. */
FILE *mm_fopen_read(const char *fname);

/* Reads a whole coordinate file ("stdin" means standard input, which is read
 * and left open; a standard input that is a pipe and has not been used yet
 * is given a 1 MB buffer of the unit's, kept for the process) of the real,
 * complex or pattern field: sizes into *M, *N, *nz, new arrays of nz row
 * and column indices (as written) into *I and *J, and into *val a new array
 * of nz (real) or 2*nz (complex) doubles, or null (pattern). Arrays handed
 * out before a failure are the caller's to release.
 * Returns 0, MMIO_OPEN_FAILED, a banner code, MMIO_BAD_TYPE (array format,
 * inadmissible type or integer field), MMIO_SHORT_INPUT or
 * MMIO_OUT_OF_RANGE. */
int mm_read_mtx_crd(const char *fname, int *M, int *N, int *nz, int **I,
                    int **J, double **val, MM_typecode matcode);

/* Writes a coordinate file ("stdout" means standard output, left open): the
 * banner, the size line and the nz entries in array order, values with
 * "%20.16g", or "%20.17g" where 16 digits would not read back to the same
 * value. For a field other than real, complex or pattern the banner and
 * size line are written and MMIO_BAD_TYPE is returned.
 * Returns 0, MMIO_WRITE_FAILED or MMIO_BAD_TYPE. */
int mm_write_mtx_crd(const char *fname, int M, int N, int nz, const int I[],
                     const int J[], const double val[],
                     const MM_typecode matcode);

/* Reads a real coordinate file with indices made 0-based: new arrays of nz
 * values, row and column indices. The symmetry is not looked at: a symmetric
 * file gives the entries it stores. Returns 0 or -1. */
int mm_read_unsymmetric_sparse(const char *fname, int *M_, int *N_, int *nz_,
                               double **val_, int **I_, int **J_);

/* ---- Whole matrices with options, and the error record ----
 *
 * mm_read_matrix reads a whole file as a user of the matrix means it, in
 * one call: the banner, the size line and every entry, indices checked
 * against the size line, symmetric files expanded, 0- or 1-based indices.
 * It opens its file as mm_read_mtx_crd does ("stdin" means standard input;
 * gzip files read directly) and reads coordinate entries with the same
 * reader (several threads for a large regular file, values bit for bit
 * those of mm_read_mtx_crd_entry, whatever the thread count).
 *
 * mm_read_matrix, mm_read_mtx_crd, mm_read_unsymmetric_sparse,
 * mm_open_output, mm_commit_output and mm_write_mtx_crd (and the _64 twins
 * of those among them) leave their outcome in an error record of the
 * calling thread (mm_last_error), so that a caller learns the cause of a
 * failure without reading errno, whose value no call of this unit promises.
 * mm_read_unsymmetric_sparse, which returns -1 for every failure, records
 * the code of the cause (the code mm_read_mtx_crd gives for the same file,
 * MMIO_NO_MEMORY where its arrays cannot be had, MMIO_OUT_OF_RANGE for an
 * index without a 0-based form). The stream calls leave no record.
 */

#define MMIO_NO_MEMORY 19     /* memory for the arrays could not be had */
#define MMIO_BAD_INDEX 20     /* an entry's index lies outside the size line's matrix */
#define MMIO_BAD_SYMMETRY 21  /* the file contradicts its symmetry (see mm_read_matrix) */
#define MMIO_BAD_LINE 22      /* a line breaks the strict rules (strict_lines) */

/* What mm_read_matrix makes of a file. A null pointer, or a record of
 * zeros, asks for the defaults: the whole matrix with indices as written,
 * complex files kept, pattern files without values, nothing after the
 * entries, the type from the banner. The fields are chosen so that zero
 * is the default. */
typedef struct mm_read_options {
  int stored_only;    /* nonzero: the entries as stored, no symmetric expansion */
  int zero_based;     /* nonzero: indices from 0 instead of 1 */
  int refuse_complex; /* nonzero: a complex file fails with MMIO_BAD_TYPE */
  int pattern_ones;   /* nonzero: a pattern file gives a value array of ones */
  int ignore_rest;    /* nonzero: text after the announced entries is not looked at */
  MM_typecode given_type; /* first letter nonzero: the file is read as this type
                             and its first line is not decoded (a banner, like
                             every line that starts with '%' before the size
                             line, is skipped as a comment): for files without
                             a banner */
  int strict_lines;   /* nonzero: the text is judged line by line (see
                         mm_read_matrix) */
  int integer_values; /* nonzero, with strict_lines: an integer file's values
                         come exactly, as int64_t in ival (val null) */
  int sizes_only;     /* nonzero: the banner and the size line only; no
                         entries are read and no arrays handed out */
} mm_read_options;

/* A matrix read by mm_read_matrix. Arrays come from malloc; mm_free_matrix
 * releases them. */
typedef struct mm_matrix {
  MM_typecode type; /* as the banner states it (the symmetry too, expanded or not) */
  int M, N;         /* the size line's rows and columns */
  int stored;       /* values the file stores: the size line's count (coordinate),
                       or M*N, the lower triangle's or the strict lower triangle's
                       count (array; general, symmetric or hermitian, skew) */
  int nz;           /* entries handed out: stored, plus the mirrors when expanded;
                       M*N for an expanded array file */
  int *I, *J;       /* nz row and column indices; null for array files */
  double *val;      /* nz values (real and integer files, pattern files with
                       pattern_ones), 2*nz for complex files (real part first),
                       else null. Array files: expanded or general, the M x N
                       matrix column by column; stored_only, the stored values
                       in file order */
  int64_t *ival;    /* with integer_values, an integer file's values where val
                       would hold them (val is then null); else null */
} mm_matrix;

/* Reads the Matrix Market file fname into *out (out is set to an empty
 * matrix first; on failure no array is handed out).
 *
 * Coordinate files: real, integer (read as real values), pattern and
 * complex (unless refused). Every index must lie in 1..M and 1..N: the
 * first entry that does not gives MMIO_BAD_INDEX; an entry that cannot be
 * read gives MMIO_SHORT_INPUT (MMIO_OUT_OF_RANGE for an index beyond int),
 * whichever of the two comes first in the file. Expansion (unless
 * stored_only) of symmetric, skew-symmetric and hermitian files: all
 * stored entries in file order, then the mirror (j, i) of each stored entry
 * off the diagonal, in file order, with the same value, the negated value
 * or the complex conjugate. An entry above the diagonal is mirrored like
 * any other (a file that stores both (i, j) and (j, i) gives each twice, as
 * the sum of duplicates is what a coordinate matrix means). Expanding
 * refuses with MMIO_BAD_SYMMETRY a file whose rows and columns differ, a
 * nonzero diagonal entry of a skew-symmetric file and a diagonal entry with
 * a nonzero imaginary part of a hermitian file; MMIO_OUT_OF_RANGE when the
 * whole matrix holds more entries than an int counts.
 *
 * Array files (read on one thread): real, integer and complex values, M*N
 * of them for general files, the lower triangle column by column for
 * symmetric and hermitian ones, the strict lower triangle for skew ones,
 * which must be square; expanded (unless stored_only) into the whole
 * matrix, the diagonal of a skew matrix zero. More values than an int
 * counts: MMIO_OUT_OF_RANGE.
 *
 * Text other than white space after the announced entries or values (more
 * entries than announced) gives MMIO_SHORT_INPUT unless ignore_rest; a
 * read error anywhere, damaged gzip data included, MMIO_SHORT_INPUT.
 * Negative sizes give MMIO_SHORT_INPUT (the sizes stay in *out).
 * On failure out->type holds the banner's letters as far as decoded, and
 * M, N and stored the size line's numbers once it was read in full.
 *
 * strict_lines: one entry (or value) per line. Comment lines ('%' first
 * after blanks) and blank lines may stand anywhere after the banner. The
 * size line holds exactly three (coordinate) or two (array) unsigned
 * integers; an entry line exactly the numbers its field needs (an index is
 * an unsigned integer, an integer file's value an integer of 64 bits, a
 * real value a decimal number, inf or nan; hexadecimal text is refused),
 * each a whole blank-separated token. A line with fewer numbers, or a file
 * that ends before the announced entries, gives MMIO_SHORT_INPUT; more
 * numbers, a token that is not the number it must be and an entry beyond
 * the announced count give MMIO_BAD_LINE; a size or index beyond the index
 * type MMIO_OUT_OF_RANGE. The record names the line (line, and "line L: "
 * in text). The text is held in memory while it is read: a regular file
 * (as long as it was when opened; not mapped, so that another process
 * shortening it cannot end this one), a compressed file, a pipe and standard
 * input are read whole into an array of their (decompressed) size, released
 * before the call returns; of a stream that
 * does not begin with a banner only its first megabyte is read. A folder
 * fails to open (MMIO_OPEN_FAILED, EISDIR); a read error of the text gives
 * MMIO_SHORT_INPUT. Entries of a text of a megabyte or more are parsed on
 * several threads, with the serial result.
 *
 * Returns 0, MMIO_OPEN_FAILED, a banner code, MMIO_BAD_TYPE (a type that
 * is not admissible, or complex when refused), MMIO_SHORT_INPUT,
 * MMIO_OUT_OF_RANGE, MMIO_NO_MEMORY, MMIO_BAD_INDEX, MMIO_BAD_SYMMETRY or
 * MMIO_BAD_LINE. integer_values without strict_lines gives MMIO_BAD_TYPE
 * for an integer file. With sizes_only, an array file whose value count
 * passes the index type gives stored 0. */
int mm_read_matrix(const char *fname, const mm_read_options *options, mm_matrix *out);

/* The text of a file held in memory (size bytes at data, which the call
 * does not change), read as mm_read_matrix reads a file; name appears in
 * the record only. Without strict_lines the text is read on one thread. */
int mm_read_matrix_memory(const void *data, size_t size, const char *name,
                          const mm_read_options *options, mm_matrix *out);

/* Releases the arrays of *m and leaves it empty; a null m is ignored. */
void mm_free_matrix(mm_matrix *m);

/* An output file that takes the place of fname only when complete, as
 * mm_write_mtx_crd writes its file: the text goes to a new file beside it,
 * which mm_commit_output renames onto it; a file that cannot be replaced
 * that way (a device, a pipe, a file with further hard links or of another
 * owner, a folder that takes no new file) is written in place. Null when
 * the file cannot be created (mm_last_error tells why). */
typedef struct mm_output mm_output;
mm_output *mm_open_output(const char *fname);

/* The stream to write to. */
FILE *mm_output_stream(const mm_output *out);

/* The new file's name while it exists ("" when written in place), for a
 * caller that must remove it should the program end before the commit. */
const char *mm_output_temporary(const mm_output *out);

/* Flushes and closes the stream and puts the new file in place; releases
 * out. Returns 0, or MMIO_WRITE_FAILED when a write, the flush, the close
 * or the rename failed (the new file is then removed and the named file
 * left as it was; the record tells the cause). */
int mm_commit_output(mm_output *out);

/* Closes the stream without committing: removes the new file; releases
 * out. A null out is ignored. */
void mm_discard_output(mm_output *out);

/* Where a failure lies. */
enum mm_part {
  MM_PART_NONE = 0,    /* no failure: the last call succeeded */
  MM_PART_OPEN = 1,    /* opening or creating the named file */
  MM_PART_BANNER = 2,  /* the banner line cannot be decoded */
  MM_PART_TYPE = 3,    /* the decoded type is not one the call reads */
  MM_PART_SIZE = 4,    /* the size line */
  MM_PART_ENTRY = 5,   /* entry number `entry` (a value of an array file) */
  MM_PART_REST = 6,    /* the text after the entries */
  MM_PART_MATRIX = 7,  /* the matrix as a whole: memory, the expanded count */
  MM_PART_WRITE = 8    /* writing, flushing or committing the output */
};

/* The outcome of the calling thread's last call of those named above. */
typedef struct mm_error {
  int code;         /* the call's result; 0 after a success */
  int sys_errno;    /* errno of the system call that failed, else 0 */
  int part;         /* an mm_part */
  long long entry;  /* 1-based entry (or value) number for MM_PART_ENTRY, else 0 */
  char text[320];   /* one line without line feed: the file, the place and
                       the cause, e.g. "m.mtx: entry 7: index (31, 2) lies
                       outside the 30 x 30 matrix"; empty after a success */
  long long line;   /* 1-based line of the fault in a strict_lines read, else 0 */
} mm_error;

/* The calling thread's record; valid until that thread's next call of the
 * unit. Never null. */
const mm_error *mm_last_error(void);

#ifdef __cplusplus
}
#endif

/* 64-bit sizes and indices.
 *
 * Twins of the calls above whose sizes, entry counts and indices are int64_t
 * (the ILP64 habit: the same name with _64 appended), for matrices with more
 * than 2147483647 rows, columns or entries. They behave as the calls they
 * twin in every other respect: the same text is read and written, the same
 * values bit for bit, the same result codes, the same choices listed at the
 * top of this header (threads, gzip files, pipes, the replacing writer),
 * except that a size or an index is out of range (MMIO_OUT_OF_RANGE) only
 * beyond the range of int64_t: above 9223372036854775807 or below
 * -9223372036854775808. Where both can hold a file, a twin gives the values
 * of the 32-bit call. The arrays of mm_read_mtx_crd_64 hold nz int64_t
 * indices each. */
#ifdef __cplusplus
extern "C" {
#endif

int mm_read_mtx_crd_size_64(FILE *f, int64_t *M, int64_t *N, int64_t *nz);
int mm_read_mtx_array_size_64(FILE *f, int64_t *M, int64_t *N);
int mm_write_mtx_crd_size_64(FILE *f, int64_t M, int64_t N, int64_t nz);
int mm_write_mtx_array_size_64(FILE *f, int64_t M, int64_t N);
int mm_read_mtx_crd_data_64(FILE *f, int64_t M, int64_t N, int64_t nz, int64_t I[],
                            int64_t J[], double val[], const MM_typecode matcode);
int mm_read_mtx_crd_entry_64(FILE *f, int64_t *I, int64_t *J, double *real, double *imag,
                             const MM_typecode matcode);
int mm_read_mtx_crd_64(const char *fname, int64_t *M, int64_t *N, int64_t *nz, int64_t **I,
                       int64_t **J, double **val, MM_typecode matcode);
int mm_write_mtx_crd_64(const char *fname, int64_t M, int64_t N, int64_t nz, const int64_t I[],
                        const int64_t J[], const double val[], const MM_typecode matcode);

/* A matrix read by mm_read_matrix_64: the fields of mm_matrix, with sizes,
 * counts and indices of int64_t. */
typedef struct mm_matrix_64 {
  MM_typecode type;
  int64_t M, N;
  int64_t stored;
  int64_t nz;
  int64_t *I, *J;
  double *val;
  int64_t *ival;
} mm_matrix_64;

/* mm_read_matrix with int64_t sizes and indices: the same options, rules,
 * codes, record and values bit for bit. Beyond int64_t (MMIO_OUT_OF_RANGE)
 * are a size or an index, the entries of the expanded matrix, and an array
 * file whose values outnumber what int64_t counts or what memory can
 * address as doubles. */
int mm_read_matrix_64(const char *fname, const mm_read_options *options, mm_matrix_64 *out);

/* The text of a file held in memory (size bytes at data, not changed),
 * read as mm_read_matrix reads a file; name appears in the record only. */
int mm_read_matrix_memory_64(const void *data, size_t size, const char *name,
                             const mm_read_options *options, mm_matrix_64 *out);

/* Releases the arrays of *m and leaves it empty; a null m is ignored. */
void mm_free_matrix_64(mm_matrix_64 *m);

#ifdef __cplusplus
}
#endif

#endif
