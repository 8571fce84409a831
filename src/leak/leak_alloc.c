/* The allocation wrappers of the leak tracker: the heap call first, then the
 * record update when leak_logging is set.
 *
 * Every address is turned into its record key before the heap call; once
 * free or realloc has run, only that key is used.
 */
#include "leak/leak.h"
#include "leak_store.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

int leak_logging = 1;

/* Records a new block; the wrappers call it only for a non-null p. The heap
 * call itself needs no lock: an address another thread is releasing comes
 * back from malloc only after that thread, holding the lock, let it go. */
static void record(void *p, size_t size, const char *file, int line)
{
    uintptr_t key = (uintptr_t)p;
    leak_lock();
    leak_store_insert(&key, size, file, line, 0);
    leak_unlock();
}

void *leak_malloc(size_t size, const char *file, int line)
{
    void *p = malloc(size);
    if (leak_logging && p)
        record(p, size, file, line);
    return p;
}

void *leak_calloc(size_t count, size_t size, const char *file, int line)
{
    /* calloc fails on an overflowing product, so a block has the exact size. */
    void *p = calloc(count, size);
    if (leak_logging && p)
        record(p, count * size, file, line);
    return p;
}

char *leak_strdup(const char *s, const char *file, int line)
{
    size_t len = strlen(s) + 1;
    char *p = malloc(len);
    if (p)
        memcpy(p, s, len);
    if (leak_logging && p)
        record(p, len, file, line);
    return p;
}

void leak_free(void *addr, const char *file, int line)
{
    uintptr_t key = (uintptr_t)addr;

    if (!leak_logging || !key) {
        free(addr);
        return;
    }
    leak_lock();
    free(addr);
    leak_store_delete(&key, file, line);
    leak_unlock();
}

void *leak_realloc(void *addr, size_t size, const char *file, int line)
{
    uintptr_t old = (uintptr_t)addr, now;
    void *p;

    if (!leak_logging)
        return realloc(addr, size);
    leak_lock();
    p = realloc(addr, size);
    now = (uintptr_t)p;
    if (size == 0 && old) {
        leak_store_delete(&old, file, line);
    } else if (now && now == old) {
        leak_store_insert(&now, size, file, line, 1);
    } else if (now) {
        if (old)
            leak_store_delete(&old, file, line);
        leak_store_insert(&now, size, file, line, 0);
    }
    leak_unlock();
    return p;
}
