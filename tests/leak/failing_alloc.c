/* Preloaded into the tracked program by the allocation-failure test: malloc,
 * calloc or realloc fail with ENOMEM while armed for them. The program arms
 * it through failing_alloc_arm, looked up with dlsym. */
#include <errno.h>
#include <stddef.h>
#include <string.h>

void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *addr, size_t size);

static char armed[8];

/* Makes the allocation function named fail from now on ("" for none). */
void failing_alloc_arm(const char *which);

void failing_alloc_arm(const char *which)
{
    strncpy(armed, which, sizeof armed - 1);
}

static int fails(const char *which)
{
    if (strcmp(armed, which) != 0)
        return 0;
    errno = ENOMEM;
    return 1;
}

void *malloc(size_t size)
{
    return fails("malloc") ? NULL : __libc_malloc(size);
}

void *calloc(size_t count, size_t size)
{
    return fails("calloc") ? NULL : __libc_calloc(count, size);
}

void *realloc(void *addr, size_t size)
{
    return fails("realloc") ? NULL : __libc_realloc(addr, size);
}
