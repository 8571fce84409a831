// The number grammar of the Matrix Market reader, over any cursor
// (cursors.h), and the entries built of its numbers.
//
// The readers must give, for every input, what the formatted reads "%d" and
// "%lg" of the C runtime give: the same values bit for bit, the same success
// or failure, the same numbers stored before a failure and the same stream
// position afterwards. Formatted stream reads are slow, so the grammar they
// accept is reproduced here over a cursor: white space (isspace in the "C"
// locale) is skipped, then the longest prefix the runtime's scanner takes is
// consumed character by character with at most one character pushed back,
// and that text is converted as the runtime converts it (strtol, except
// that a value outside the range of the index type, int or std::int64_t,
// is refused instead of narrowed or clamped;
// strtod, here through std::from_chars, which rounds the same way, for
// decimal text).
//
// A cursor offers  int get()  (the next character as unsigned char, or EOF)
// and  void unget(int c)  (push back the character just got, never EOF);
// one whose kWindow is true also shows the characters it holds unread,
// begin() to end(), and steps past those parsed in place with skip_to(p).
#ifndef MMIO_SCAN_H
#define MMIO_SCAN_H

#include <charconv>
#include <cmath>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <limits>
#include <cstdlib>
#include <string>
#include <system_error>

#include <fast_float/fast_float.h>

namespace mmio_detail {

inline bool is_space(int c) {
  return (c == ' ') | (static_cast<unsigned>(c - '\t') <= unsigned{'\r' - '\t'});
}
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_xdigit(int c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline int to_lower(int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Consumes white space; returns the first other character, consumed, or EOF.
template <class Cursor>
int skip_space(Cursor &in) {
  int c;
  do c = in.get();
  while (c != EOF && is_space(c));
  return c;
}

// The white-space directive of a format: skip it, leave the next character.
template <class Cursor>
void skip_space_directive_chars(Cursor &in) {
  int c = skip_space(in);
  if (c != EOF) in.unget(c);
}

// How the read of an integer ended: a number stored, no number (nothing
// stored; a sign read before that stays consumed), or a number consumed
// whose value lies outside the range of the index type (nothing stored).
enum class IntRead { kNone, kStored, kOutOfRange };

// "%d" into an index of type I (int, or std::int64_t for the 64-bit calls):
// optional sign, decimal digits, as strtol reads them; a value outside the
// range of I is refused rather than narrowed (so is one beyond the range of
// std::int64_t, which strtol clamps).
template <class Cursor, class I>
IntRead scan_int_chars(Cursor &in, I *out) {
  static_assert(sizeof(I) <= sizeof(std::int64_t), "an index fits 64 bits");
  int c = skip_space(in);
  if (c == EOF) return IntRead::kNone;
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = in.get();
  }
  const std::uint64_t limit =
      negative ? 0 - static_cast<std::uint64_t>(INT64_MIN) : std::uint64_t{INT64_MAX};
  std::uint64_t magnitude = 0;
  bool any = false;
  bool clamped = false;
  for (; is_digit(c); c = in.get()) {
    any = true;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (clamped || magnitude > (limit - d) / 10) clamped = true;
    else magnitude = magnitude * 10 + d;
  }
  if (c != EOF) in.unget(c);
  if (!any) return IntRead::kNone;
  if (clamped) return IntRead::kOutOfRange;
  const std::int64_t value = negative ? static_cast<std::int64_t>(0 - magnitude)
                                      : static_cast<std::int64_t>(magnitude);
  if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max())
    return IntRead::kOutOfRange;
  *out = static_cast<I>(value);
  return IntRead::kStored;
}

// Converts the text a "%lg" read collected, as strtod would. Decimal text
// goes through std::from_chars (correctly rounded, like strtod); the rare
// rest (hexadecimal, infinities, NaN, out-of-range values) through strtod.
inline bool convert_double(const std::string &text, bool decimal, double *out) {
  if (decimal) {
    const char *first = text.data();
    const char *last = first + text.size();
    bool negative = *first == '-';
    if (*first == '-' || *first == '+') ++first;
    double value;
    auto res = std::from_chars(first, last, value, std::chars_format::general);
    if (res.ec == std::errc()) {
      *out = negative ? -value : value;
      return true;
    }
    if (res.ec == std::errc::invalid_argument) return false;
  }
  char *end;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str()) return false;
  *out = value;
  return true;
}

// Expects the rest of a word, case-insensitively, appending what it reads
// to text. A mismatching character stays consumed, as in the runtime.
template <class Cursor>
bool expect_word(Cursor &in, const char *rest, std::string &text) {
  for (; *rest; ++rest) {
    int c = in.get();
    if (c == EOF || to_lower(c) != *rest) return false;
    text += static_cast<char>(c);
  }
  return true;
}

// "%lg". text is scratch space, kept by the caller to avoid reallocation.
template <class Cursor>
bool scan_double_chars(Cursor &in, double *out, std::string &text) {
  int c = skip_space(in);
  if (c == EOF) return false;
  text.clear();
  size_t sign = 0;
  if (c == '-' || c == '+') {
    text += static_cast<char>(c);
    sign = 1;
    c = in.get();
    if (c == EOF) return false;
  }
  if (to_lower(c) == 'n') {
    text += static_cast<char>(c);
    return expect_word(in, "an", text) && convert_double(text, false, out);
  }
  if (to_lower(c) == 'i') {
    text += static_cast<char>(c);
    if (!expect_word(in, "nf", text)) return false;
    c = in.get();
    if (to_lower(c) == 'i') {
      text += static_cast<char>(c);
      if (!expect_word(in, "nity", text)) return false;
    } else if (c != EOF) {
      in.unget(c);
    }
    return convert_double(text, false, out);
  }

  bool hex = false, got_digit = false, got_dot = false, got_e = false;
  char exp_char = 'e';
  if (c == '0') {
    text += '0';
    c = in.get();
    if (to_lower(c) == 'x') {
      text += static_cast<char>(c);
      hex = true;
      exp_char = 'p';
      c = in.get();
    } else {
      got_digit = true;
    }
  }
  // The exponent letter is stored in lower case; a sign is taken only right
  // after it, and no point after it.
  for (; c != EOF; c = in.get()) {
    bool exponent_sign =
        got_e && text.back() == exp_char && (c == '-' || c == '+');
    if (is_digit(c) || (hex && !got_e && is_xdigit(c))) {
      got_digit = true;
    } else if (got_digit && !got_e && to_lower(c) == exp_char) {
      c = exp_char;
      got_e = got_dot = true;
    } else if (c == '.' && !got_dot) {
      got_dot = true;
    } else if (!exponent_sign) {
      in.unget(c);
      break;
    }
    text += static_cast<char>(c);
  }
  if (text.size() == sign || (hex && text.size() == sign + 2)) return false;
  return convert_double(text, !hex, out);
}

// In-place forms over a cursor's window. They take the common case (decimal
// text wholly inside the window, followed there by a character that cannot
// continue it) without the character-wise machinery and leave everything
// else (a number running into the end of the window, signs without digits,
// hexadecimal, infinities, NaN, an exponent letter without digits, values
// out of range, integers of more than 18 digits) to the character-wise
// forms above, which start over from the same place; nothing is consumed
// before that decision.
inline const char *skip_space(const char *p, const char *end) {
  while (p != end && is_space(*p)) ++p;
  return p;
}

// Value of the eight digits in chunk (first character in the low byte)
// after subtracting '0' from each byte.
inline uint64_t eight_digits(uint64_t chunk) {
  chunk = chunk * 10 + (chunk >> 8);
  return (((chunk & 0x000000FF000000FF) * 0x000F424000000064) +
          (((chunk >> 16) & 0x000000FF000000FF) * 0x0000271000000001)) >> 32;
}

// Appends the run of decimal digits at p to *w (w = 10 w + digit, modulo
// 2^64) and to *count; returns the end of the run. Eight digits at a time
// where the window allows.
inline const char *digit_run(const char *p, const char *end, uint64_t *w, int *count) {
  constexpr uint64_t kZeros = 0x3030303030303030;
  static constexpr uint64_t kScale[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
  while (end - p >= 8) {
    uint64_t chunk;
    std::memcpy(&chunk, p, 8);
    // High bit of each byte that is below '0' or above '9'; only the first
    // such byte matters, and no borrow or carry reaches it.
    uint64_t other = ((chunk + 0x4646464646464646) | (chunk - kZeros)) & 0x8080808080808080;
    if (other == 0) {
      *w = *w * 100000000 + eight_digits(chunk - kZeros);
      *count += 8;
      p += 8;
      continue;
    }
    int n = __builtin_ctzll(other) / 8;
    if (n > 0) {
      *w = *w * kScale[n] + eight_digits((chunk - kZeros) << (64 - 8 * n));
      *count += n;
    }
    return p + n;
  }
  for (; p != end && is_digit(*p); ++p, ++*count) *w = *w * 10 + static_cast<uint64_t>(*p - '0');
  return p;
}

// "%d" at p into an index of type I: the end of the number, or null when
// the text is not a plain integer of at most 18 digits in the range of I
// followed, inside the window, by a character.
template <class I>
const char *parse_int(const char *p, const char *end, I *out) {
  const char *q = p != end && (*p == '-' || *p == '+') ? p + 1 : p;
  uint64_t magnitude = 0;
  int digits = 0;
  q = digit_run(q, end, &magnitude, &digits);
  if (q == end || digits == 0 || digits > 18) return nullptr;
  std::int64_t value = static_cast<std::int64_t>(magnitude);
  if (*p == '-') value = -value;
  if (value < std::numeric_limits<I>::min() || value > std::numeric_limits<I>::max())
    return nullptr;
  *out = static_cast<I>(value);
  return q;
}

// w times 10^e10, correctly rounded, for w of at most 19 digits (exact
// in 64 bits), by the Eisel-Lemire step of fast_float: one or two 64 by 64
// bit products with a table of powers of five; false in the rare cases
// that step leaves open, which from_chars settles from the text. It is
// the step from_chars takes for such text after parsing it, so the result
// is the one from_chars gives (and strtod's).
inline bool eisel_lemire(uint64_t w, int e10, double *out) {
  const fast_float::adjusted_mantissa am =
      fast_float::compute_float<fast_float::binary_format<double>>(e10, w);
  if (am.power2 < 0) return false;
  fast_float::to_float(false, am, *out);
  return true;
}

// "%lg" at p: the end of the number, or null when the text is not a finite
// decimal number followed, inside the window, by a character that cannot
// continue it. Correctly rounded, like strtod: text of at most 19
// significant digits whose value w times 10^e has w <= 2^53 and |e| <= 22
// by one operation on two exact doubles, other text of at most 19 digits
// by eisel_lemire (above), the rest by fast_float's from_chars: the digits
// already parsed go to the Eisel-Lemire step rather than to a division of
// exact long doubles or to from_chars parsing the text again, both slower
// (mmio_read_bench's WholeFileReader rows, bench/decisions/reading.md).
inline const char *parse_double(const char *p, const char *end, double *out) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const char *body = p != end && (*p == '-' || *p == '+') ? p + 1 : p;
  // Leading zeros are passed over so that digits counts significant ones.
  uint64_t w = 0;
  int digits = 0;
  const char *q = body;
  while (q != end && *q == '0') ++q;
  bool any_digit = q != body;
  q = digit_run(q, end, &w, &digits);
  int fraction = 0;
  if (q != end && *q == '.') {
    const char *f = q + 1, *r = f;
    if (digits == 0)
      while (r != end && *r == '0') ++r;
    q = digit_run(r, end, &w, &digits);
    fraction = static_cast<int>(q - f);
    any_digit = any_digit || q != f;
  }
  any_digit = any_digit || digits > 0;
  int exponent = 0;
  if (any_digit && q != end && (*q == 'e' || *q == 'E')) {
    const char *x = q + 1;
    bool negative = x != end && *x == '-';
    if (x != end && (*x == '-' || *x == '+')) ++x;
    uint64_t e = 0;
    int e_digits = 0;
    q = digit_run(x, end, &e, &e_digits);
    if (e_digits == 0 || e_digits > 4) return nullptr;
    exponent = negative ? -static_cast<int>(e) : static_cast<int>(e);
  }
  if (!any_digit || q == end || *q == 'x' || *q == 'X') return nullptr;

  double value;
  int e10 = exponent - fraction;
  if (digits <= 19 && w <= (uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
    value = e10 < 0 ? static_cast<double>(w) / kPow10[-e10] : static_cast<double>(w) * kPow10[e10];
  } else if (!(digits <= 19 && eisel_lemire(w, e10, &value))) {
    auto res = fast_float::from_chars(body, q, value);
    if (res.ec != std::errc() || res.ptr != q) return nullptr;
  }
  if (!std::isfinite(value)) return nullptr;
  *out = *p == '-' ? -value : value;
  return q;
}

template <class Cursor>
void skip_space_directive(Cursor &in) {
  if constexpr (Cursor::kWindow) {
    const char *p = skip_space(in.begin(), in.end());
    if (p != in.end()) return in.skip_to(p);
  }
  skip_space_directive_chars(in);
}

template <class Cursor, class I>
IntRead scan_int(Cursor &in, I *out) {
  if constexpr (Cursor::kWindow) {
    const char *end = in.end();
    if (const char *q = parse_int(skip_space(in.begin(), end), end, out)) {
      in.skip_to(q);
      return IntRead::kStored;
    }
  }
  return scan_int_chars(in, out);
}

template <class Cursor>
bool scan_double(Cursor &in, double *out, std::string &text) {
  if constexpr (Cursor::kWindow) {
    const char *end = in.end();
    if (const char *q = parse_double(skip_space(in.begin(), end), end, out)) {
      in.skip_to(q);
      return true;
    }
  }
  return scan_double_chars(in, out, text);
}

// One entry in place at p, as scan_entry below reads it: the end of what
// it consumed, or null (nothing stored that the reads would not store, and
// nothing consumed) when any number of it is not for the in-place forms or
// the white space after a real value runs to the end of the window.
template <class I>
const char *parse_entry(const char *p, const char *end, char field, I *i, I *j, double *re,
                        double *im) {
  if (!(p = parse_int(skip_space(p, end), end, i))) return nullptr;
  if (!(p = parse_int(skip_space(p, end), end, j))) return nullptr;
  if (field == 'P') return p;
  if (!(p = parse_double(skip_space(p, end), end, re))) return nullptr;
  if (field == 'C') return parse_double(skip_space(p, end), end, im);
  p = skip_space(p, end);
  return p != end ? p : nullptr;
}

// One coordinate entry by field letter: 'R' reads "%d %d %lg\n", 'C'
// "%d %d %lg %lg", 'P' "%d %d", the indices of type I. Numbers are
// stored as they are read.
// Returns kStored for a whole entry, else how the first number that could
// not be stored ended (kNone also for a value). The field must be one of
// the three.
template <class Cursor, class I>
IntRead scan_entry(Cursor &in, char field, I *i, I *j, double *re, double *im,
                   std::string &text) {
  for (I *index : {i, j})
    if (IntRead got = scan_int(in, index); got != IntRead::kStored) return got;
  if (field == 'P') return IntRead::kStored;
  if (!scan_double(in, re, text)) return IntRead::kNone;
  if (field == 'C') return scan_double(in, im, text) ? IntRead::kStored : IntRead::kNone;
  skip_space_directive(in);
  return IntRead::kStored;
}

}  // namespace mmio_detail

#endif
