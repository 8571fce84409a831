// The word that opens every Matrix Market file: the banner reader expects
// it, the writers write it.
#ifndef MMIO_BANNER_H
#define MMIO_BANNER_H

namespace mmio_detail {

inline constexpr char kBannerKeyword[] = "%%MatrixMarket";

}  // namespace mmio_detail

#endif
