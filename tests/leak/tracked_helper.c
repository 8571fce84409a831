/*
 * Allocates through the tracker and reports the line of that call.
 */
#include "tracked_helper.h"

#include "leak/leak.h"

void *helper_alloc(size_t size, const char **file, int *line)
{
    *file = __FILE__;
    *line = __LINE__ + 1;
    return LEAK_MALLOC(size);
}
