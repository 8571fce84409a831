// What the last distributed call made from this thread did on this rank, so
// that a test can tell a fast path ran where the results alone cannot (each
// path gives the same bits): a few stores per call into a record of the
// calling thread. Not part of the public API. A test clears it
// (skm::last_call() = {}) before the call it looks at; fields the call does
// not concern keep their value.
#ifndef SPARSEKERN_MPI_RECORD_H
#define SPARSEKERN_MPI_RECORD_H

#include <cstdint>

namespace skm {

struct CallRecord {
  // skm_matrix_read: entries of this rank's share read by the scanner of
  // plain decimal lines, and by the general line parser.
  int64_t fast_entries;
  int64_t general_entries;
  // The exchange of entries (skm_matrix_read, skm_matrix_from_coo): the
  // blocks of this rank's rows they arrived grouped in, and the most
  // entries (mirror images included) of one block.
  int64_t blocks;
  int64_t largest_block;
  // The entries (mirror images included) of this rank's rows that it held
  // itself and placed without sending them, and those it received.
  int64_t kept_entries;
  int64_t received_entries;
  // skm_mv, skm_mm: rows summed over x before the wait for the ghosts
  // (interior rows), and rows the boundary pass walked after it.
  int64_t rows_before_wait;
  int64_t rows_after_wait;
};
CallRecord &last_call();

}  // namespace skm

#endif
