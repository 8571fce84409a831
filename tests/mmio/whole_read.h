// A whole-file read by mm_read_mtx_crd (or its twin mm_read_mtx_crd_64),
// kept as vectors: its code, the number of entries and the arrays, compared
// bit for bit.
#ifndef TESTS_MMIO_WHOLE_READ_H
#define TESTS_MMIO_WHOLE_READ_H

#include <mmio/mmio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mmio/mm_api.h"

template <class Index>
struct BasicRead {
  int code = 0;
  Index nz = 0;
  std::vector<Index> I, J;
  std::vector<double> val;
  bool operator==(const BasicRead &o) const {
    return code == o.code && nz == o.nz && I == o.I && J == o.J && val.size() == o.val.size() &&
           (val.empty() || std::memcmp(val.data(), o.val.data(), val.size() * sizeof(double)) == 0);
  }
  // The same read with indices of type T.
  template <class T>
  BasicRead<T> as() const {
    return {code, static_cast<T>(nz), ::as<T>(I), ::as<T>(J), val};
  }
};

using Read = BasicRead<int>;
using Read64 = BasicRead<std::int64_t>;

// Reads with the call of the index width Index (int by default).
template <class Index = int>
BasicRead<Index> read_file(const std::string &path) {
  BasicRead<Index> r;
  Index M, N, *I, *J;
  double *val;
  MM_typecode code;
  r.code = MmApi<Index>::read_crd(path.c_str(), &M, &N, &r.nz, &I, &J, &val, code);
  const size_t n = static_cast<size_t>(r.nz);
  if (I) r.I.assign(I, I + n);
  if (J) r.J.assign(J, J + n);
  if (val) r.val.assign(val, val + (code[2] == 'C' ? 2 : 1) * n);
  std::free(I);
  std::free(J);
  std::free(val);
  return r;
}

#endif
