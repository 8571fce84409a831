// Banner line and type code: decoding, rendering, admissibility, writing.
#include <mmio/mmio.h>

#include <cstdlib>
#include <cstring>

#include "banner.h"
#include "cursors.h"
#include "scan.h"

namespace {

using mmio_detail::LineCursor;
using mmio_detail::StreamCursor;
using mmio_detail::is_space;

using mmio_detail::kBannerKeyword;
constexpr int kTokens = 5;
// The longest word in the tables, "skew-symmetric", has 14 characters, so a token cut at this
// length can't be mistaken for a valid word.
constexpr size_t kTokenChars = 63;

struct Word {
  char letter;
  const char *text;
};
constexpr Word kObjects[] = {{'M', "matrix"}};
constexpr Word kFormats[] = {{'C', "coordinate"}, {'A', "array"}};
constexpr Word kFields[] = {
    {'R', "real"}, {'C', "complex"}, {'P', "pattern"}, {'I', "integer"}};
constexpr Word kSymmetries[] = {{'G', "general"},
                                {'S', "symmetric"},
                                {'H', "hermitian"},
                                {'K', "skew-symmetric"}};

template <size_t n>
const char *word_of(const Word (&table)[n], char letter) {
  for (const Word &w : table)
    if (w.letter == letter) return w.text;
  return nullptr;
}

// Matches the whole word and expects text already in lower case; 0 means the word is not in the
// table.
template <size_t n>
char letter_of(const Word (&table)[n], const char *text) {
  for (const Word &w : table)
    if (std::strcmp(w.text, text) == 0) return w.letter;
  return 0;
}

// Splits the first line into up to five white-space separated tokens of at
// most kTokenChars characters each (longer ones are cut, their rest
// skipped) and consumes the whole line. Returns the number of tokens.
int read_tokens(FILE *f, char (&tokens)[kTokens][kTokenChars + 1]) {
  StreamCursor stream(f);
  LineCursor<StreamCursor> line(stream);
  int count = 0;
  for (; count < kTokens; ++count) {
    int c = mmio_detail::skip_space(line);
    if (c == EOF) break;
    size_t n = 0;
    // Characters past the limit are still read but not stored, so the rest of a long word does not
    // become the next token.
    for (; c != EOF && !is_space(c); c = line.get())
      if (n < kTokenChars) tokens[count][n++] = static_cast<char>(c);
    tokens[count][n] = '\0';
  }
  // Runs after an early end too, so the stream is past the banner line whatever the token count.
  line.finish();
  return count;
}

}  // namespace

// Leaves f at the second line. On failure matcode keeps what was set so far: "matrix array foo
// general" gives 'M', 'A', ' ', 'G' and MMIO_BAD_TYPE.
int mm_read_banner(FILE *f, MM_typecode matcode) {
  matcode[0] = matcode[1] = matcode[2] = ' ';
  matcode[3] = 'G';

  char tokens[kTokens][kTokenChars + 1];
  if (read_tokens(f, tokens) < kTokens) return MMIO_SHORT_INPUT;
  // Starts at 1 because the keyword in token 0 is compared with its case intact.
  for (int t = 1; t < kTokens; ++t)
    for (char *p = tokens[t]; *p; ++p) *p = static_cast<char>(mmio_detail::to_lower(*p));

  if (std::strncmp(tokens[0], kBannerKeyword, sizeof kBannerKeyword - 1) != 0)
    return MMIO_NO_BANNER;
  const char letters[] = {letter_of(kObjects, tokens[1]),
                          letter_of(kFormats, tokens[2]),
                          letter_of(kFields, tokens[3]),
                          letter_of(kSymmetries, tokens[4])};
  for (int pos = 0; pos < 4; ++pos) {
    if (!letters[pos]) return MMIO_BAD_TYPE;
    matcode[pos] = letters[pos];
  }
  return 0;
}

// The caller frees the result. Null means an unknown letter or a failed allocation.
char *mm_typecode_to_str(const MM_typecode matcode) {
  const char *words[] = {word_of(kObjects, matcode[0]),
                         word_of(kFormats, matcode[1]),
                         word_of(kFields, matcode[2]),
                         word_of(kSymmetries, matcode[3])};
  // Starts at 3 for the spaces between the four words: "matrix array real general" is 22 letters
  // plus 3, and malloc adds one for the NUL.
  size_t length = 3;
  for (const char *w : words) {
    if (!w) return nullptr;
    length += std::strlen(w);
  }
  char *text = static_cast<char *>(std::malloc(length + 1));
  if (text) std::snprintf(text, length + 1, "%s %s %s %s", words[0], words[1], words[2], words[3]);
  return text;
}

// Rejects contradictory combinations: a pattern has no values to list densely, negate or
// conjugate, and a real Hermitian matrix is just symmetric. Apart from 'M', unknown letters are
// not detected here.
int mm_is_valid(const MM_typecode matcode) {
  char format = matcode[1], field = matcode[2], symmetry = matcode[3];
  if (matcode[0] != 'M') return 0;
  if (format == 'A' && field == 'P') return 0;
  if (field == 'R' && symmetry == 'H') return 0;
  if (field == 'P' && (symmetry == 'H' || symmetry == 'K')) return 0;
  return 1;
}

// Does not consult mm_is_valid, so a contradictory combination of known letters is written as it
// stands.
int mm_write_banner(FILE *f, const MM_typecode matcode) {
  char *words = mm_typecode_to_str(matcode);
  if (!words) return MMIO_BAD_TYPE;
  int written = std::fprintf(f, "%s %s\n", kBannerKeyword, words);
  std::free(words);
  return written < 0 ? MMIO_WRITE_FAILED : 0;
}
