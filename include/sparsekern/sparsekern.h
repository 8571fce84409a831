/*
 * sparsekern: double-precision sparse kernels with a C-compatible API.
 * Everything of the library: constants, handles, conversions, kernels,
 * their thread count and the 64-bit index twins of handles and kernels.
 */
#ifndef SPARSEKERN_SPARSEKERN_H
#define SPARSEKERN_SPARSEKERN_H

#include "constants.h"
#include "handles.h"
#include "kernels.h"
#include "threads.h"
#include "index64.h"

#endif /* SPARSEKERN_SPARSEKERN_H */
