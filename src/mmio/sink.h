// Where the entries of a coordinate read go: the caller's row, column and
// value arrays, laid out by field. The one place that knows the layouts,
// shared by the serial and the threaded readers: 'R' one value per entry,
// 'C' two (real part, then imaginary part), 'P' none (the value array may
// be null).
#ifndef MMIO_SINK_H
#define MMIO_SINK_H

#include <cstddef>
#include <cstring>

#include "scan.h"

namespace mmio_detail {

template <class I>
class EntrySink {
 public:
  // field: 'R', 'C' or 'P'.
  EntrySink(char field, I *rows, I *cols, double *val)
      : field_(field), per_(field == 'C' ? 2 : field == 'R' ? 1 : 0), rows_(rows), cols_(cols),
        val_(val) {}

  char field() const { return field_; }
  // Numbers an entry is written with: two indices and its values.
  int numbers() const { return 2 + static_cast<int>(per_); }
  // Values an entry stores.
  size_t values() const { return per_; }

  I *row(size_t k) const { return &rows_[k]; }
  I *col(size_t k) const { return &cols_[k]; }
  // Where the real and the imaginary value of entry k go; scratch space for
  // a value the field does not store.
  double *re(size_t k) { return per_ > 0 ? &val_[per_ * k] : &unused_; }
  double *im(size_t k) { return per_ > 1 ? &val_[per_ * k + 1] : &unused_; }

  // The sink of the entries from k on.
  EntrySink from(size_t k) const {
    return EntrySink(field_, rows_ + k, cols_ + k, per_ > 0 ? val_ + per_ * k : val_);
  }

  // Number `slot` of entry k (0: row, 1: column, 2: real value, 3:
  // imaginary value) parsed in place at p by parse_int or parse_double:
  // the end of the number, or null (see those).
  const char *parse_number(size_t k, int slot, const char *p, const char *end) {
    switch (slot) {
      case 0: return parse_int(p, end, row(k));
      case 1: return parse_int(p, end, col(k));
      case 2: return parse_double(p, end, re(k));
      default: return parse_double(p, end, im(k));
    }
  }

  // Calls f(array, elements per entry) for each array the field fills.
  template <class F>
  void for_each_array(F f) const {
    f(rows_, size_t{1});
    f(cols_, size_t{1});
    if (per_ > 0) f(val_, per_);
  }

  // Entries from .. from+n-1 back to zeros.
  void clear(size_t from, size_t n) const {
    for_each_array(
        [&](auto *a, size_t per) { std::memset(a + per * from, 0, per * n * sizeof *a); });
  }

 private:
  char field_;
  size_t per_;
  I *rows_;
  I *cols_;
  double *val_;
  double unused_ = 0;
};

}  // namespace mmio_detail

#endif
