#ifndef TRACKED_HELPER_H
#define TRACKED_HELPER_H

#include <stddef.h>

/* Allocates size bytes through the tracker from a second source file and
 * tells where: the file name and line of the allocating call. */
void *helper_alloc(size_t size, const char **file, int *line);

#endif
