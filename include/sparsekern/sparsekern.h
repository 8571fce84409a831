/*
 * sparsekern: double-precision sparse kernels with a C-compatible API.
 * Everything of the library: constants, handles, conversions, kernels and
 * their thread count.
 */
#ifndef SPARSEKERN_SPARSEKERN_H
#define SPARSEKERN_SPARSEKERN_H

#include "constants.h"
#include "handles.h"
#include "kernels.h"
#include "threads.h"

#endif /* SPARSEKERN_SPARSEKERN_H */
