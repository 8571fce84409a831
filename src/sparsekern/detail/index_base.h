// The two numbering rules of a handle's prop_, named once.
//
// Positions: pntrb_ and pntre_ count positions in val_ and indx_ from
// pointer_base(prop) = 1 for every nonzero prop_, from 0 for prop_ 0.
// Dense data: row and column numbers address the caller's vectors and blocks
// from 1 only when numbers_from_one(prop), that is prop_ is exactly 1; for
// every other prop_ they address them from 0.
#ifndef SPARSEKERN_DETAIL_INDEX_BASE_H
#define SPARSEKERN_DETAIL_INDEX_BASE_H

namespace sparsekern::detail {

inline int pointer_base(int prop) { return prop != 0 ? 1 : 0; }

inline bool numbers_from_one(int prop) { return prop == 1; }

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_INDEX_BASE_H
