// Compressing test data in memory.
#ifndef TESTS_MMIO_GZIP_BYTES_H
#define TESTS_MMIO_GZIP_BYTES_H

#include <gtest/gtest.h>

#include <string>

#include <zlib.h>

// text as one gzip member.
inline std::string gzip(const std::string &text) {
  z_stream z{};
  // The 16 added to the window bits makes zlib write a gzip header and trailer around the data.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef *>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  // A single Z_FINISH call can end the stream because deflateBound has sized out for the worst
  // case.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

#endif
