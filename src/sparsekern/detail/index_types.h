// The two index widths of the handles, named once.
//
// Every sweep, view, conversion and partition is a template over the index
// type I (int for the records of handles.h, std::int64_t for those of
// index64.h); index_of<Record> recovers I from a record, so that an entry
// point of either width is a call of the same template.
#ifndef SPARSEKERN_DETAIL_INDEX_TYPES_H
#define SPARSEKERN_DETAIL_INDEX_TYPES_H

#include "sparsekern/handles.h"
#include "sparsekern/index64.h"

namespace sparsekern::detail {

// The index type of a record: the type of its entry count.
template <class Record>
using index_of = decltype(Record::nz_);

}  // namespace sparsekern::detail

#endif  // SPARSEKERN_DETAIL_INDEX_TYPES_H
