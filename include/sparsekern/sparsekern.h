/*
 * sparsekern: double-precision sparse kernels with a C-compatible API.
 * Everything of the library: constants, handles, conversions and kernels.
 */
#ifndef SPARSEKERN_SPARSEKERN_H
#define SPARSEKERN_SPARSEKERN_H

#include "constants.h"
#include "handles.h"
#include "kernels.h"

#endif /* SPARSEKERN_SPARSEKERN_H */
