// A whole-file read by mm_read_mtx_crd, kept as vectors: its code, the
// number of entries and the arrays, compared bit for bit.
#ifndef TESTS_MMIO_WHOLE_READ_H
#define TESTS_MMIO_WHOLE_READ_H

#include <mmio/mmio.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

struct Read {
  int code = 0, nz = 0;
  std::vector<int> I, J;
  std::vector<double> val;
  bool operator==(const Read &o) const {
    return code == o.code && nz == o.nz && I == o.I && J == o.J && val.size() == o.val.size() &&
           (val.empty() || std::memcmp(val.data(), o.val.data(), val.size() * sizeof(double)) == 0);
  }
};

inline Read read_file(const std::string &path) {
  Read r;
  int M, N, *I, *J;
  double *val;
  MM_typecode code;
  r.code = mm_read_mtx_crd(path.c_str(), &M, &N, &r.nz, &I, &J, &val, code);
  if (I) r.I.assign(I, I + r.nz);
  if (J) r.J.assign(J, J + r.nz);
  if (val) r.val.assign(val, val + (code[2] == 'C' ? 2 : 1) * static_cast<size_t>(r.nz));
  std::free(I);
  std::free(J);
  std::free(val);
  return r;
}

#endif
