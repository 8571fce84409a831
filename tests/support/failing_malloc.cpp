/*
 * Keeps one static record that constructing a MallocFailure resets and arms, the wrappers update
 * on each request and release, and the accessors read, so instances must not overlap.
 */
#include "support/failing_malloc.h"

#include <cstddef>

extern "C" void *__real_malloc(std::size_t n);
extern "C" void __real_free(void *p);

namespace {

// Plain static state: the wrappers must not allocate.
constexpr int kMaxTracked = 256;
struct State {
  bool armed = false;
  int fail_at = 0;
  int requests = 0;
  std::size_t largest = 0;
  void *live[kMaxTracked] = {};
  int nlive = 0;
} state;

void forget(void *p) {
  for (int i = 0; i < state.nlive; ++i) {
    if (state.live[i] == p) {
      // The last pointer fills the hole, keeping live entries packed in 0..nlive-1 without
      // preserving their order.
      state.live[i] = state.live[--state.nlive];
      return;
    }
  }
}

}  // namespace

extern "C" void *__wrap_malloc(std::size_t n) {
  if (!state.armed) return __real_malloc(n);
  if (n > state.largest) state.largest = n;
  // Equality fails a single request: with fail_at 2 the second returns nullptr and the third
  // succeeds.
  if (++state.requests == state.fail_at) return nullptr;
  void *p = __real_malloc(n);
  // Beyond kMaxTracked live blocks, further ones are handed out but not counted as outstanding.
  if (p && state.nlive < kMaxTracked) state.live[state.nlive++] = p;
  return p;
}

extern "C" void __wrap_free(void *p) {
  if (p) forget(p);
  __real_free(p);
}

namespace sktest {

MallocFailure::MallocFailure(int k) {
  state.armed = true;
  state.fail_at = k;
  state.requests = 0;
  state.largest = 0;
  state.nlive = 0;
}

MallocFailure::~MallocFailure() { state.armed = false; }

int MallocFailure::requests() const { return state.requests; }

int MallocFailure::outstanding() const { return state.nlive; }

std::size_t MallocFailure::largest() const { return state.largest; }

}  // namespace sktest
