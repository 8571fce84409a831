// Allocation-failure injection for tests of code that calls malloc and free.
//
// A test executable links failing_malloc.cpp with -Wl,--wrap=malloc and
// -Wl,--wrap=free: every malloc/free reference in the objects of that link,
// the static libraries under test included, goes through the wrappers below.
// Shared libraries (the C++ runtime) are not affected.
#ifndef SPARSEKERN_TESTS_SUPPORT_FAILING_MALLOC_H
#define SPARSEKERN_TESTS_SUPPORT_FAILING_MALLOC_H

#include <cstddef>

namespace sktest {

// While alive, the k-th malloc request from construction on (k >= 1) returns
// nullptr, and every block handed out is tracked until it is freed.
class MallocFailure {
 public:
  explicit MallocFailure(int k);
  ~MallocFailure();
  MallocFailure(const MallocFailure &) = delete;
  MallocFailure &operator=(const MallocFailure &) = delete;

  // Requests seen so far, the failed one included.
  int requests() const;
  // Blocks handed out since construction and not freed yet.
  int outstanding() const;
  // Bytes of the largest request since construction.
  std::size_t largest() const;
};

// Calls attempt(k) for k = 1, 2, ... under MallocFailure(k) until a call
// succeeds without its failure being triggered. attempt returns true when it
// got a result; on a failed attempt the call must have released everything.
// Returns the number of attempts that saw a failure.
template <class Attempt, class OnFailure>
int for_each_failure(Attempt attempt, OnFailure on_failure) {
  for (int k = 1;; ++k) {
    MallocFailure failure(k);
    const bool got = attempt();
    if (failure.requests() < k) return k - 1;
    on_failure(k, got, failure.outstanding());
  }
}

}  // namespace sktest

#endif  // SPARSEKERN_TESTS_SUPPORT_FAILING_MALLOC_H
