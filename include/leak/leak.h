/* Allocation leak tracker.
 *
 * A program that allocates and frees through these wrappers gets every live
 * heap block recorded, with its size and the source file and line of the
 * call that allocated it, in two on-disk stores in the current working
 * directory ("memdbm" for the blocks, "filedbm" for the file names; each is
 * kept in the files <name>.dir and <name>.pag). Freeing a block removes its
 * record. Every update is also appended to a journal, "memdbm.jnl", before
 * the store is changed. Every record is in these files when the call
 * returns, so a program that ends, crashes or is killed (even by SIGKILL, even
 * in the middle of a store update) leaves a complete list of the blocks it
 * never freed; at most the call in progress at the kill may be missing or
 * listed. Run `leakreport` in the same directory to print it. (The files are
 * not forced to the disk: a crash of the whole machine may lose the latest
 * records.)
 *
 * The first recorded allocation or free of a process deletes the stores and
 * the journal left by an earlier run in that directory; when one of them
 * cannot be removed (a read-only directory, files of another user) the
 * process ends with status 1 and a message naming the directory, rather than
 * mixing the old records in. The report never deletes anything.
 *
 * Adopting the tracker: replace one word per call and link sparsekern::leak.
 *
 *     malloc(n)        ->  LEAK_MALLOC(n)
 *     calloc(c, n)     ->  LEAK_CALLOC(c, n)
 *     realloc(p, n)    ->  LEAK_REALLOC(p, n)
 *     strdup(s)        ->  LEAK_STRDUP(s)
 *     free(p)          ->  LEAK_FREE(p)
 *
 * The macros pass __FILE__ and __LINE__ of the call. Blocks from the wrappers
 * are ordinary heap blocks; a block may be released with plain free(), but the
 * tracker then keeps reporting it.
 *
 * Report (standard output; nothing at all when no block is recorded):
 *
 *     Nonfreed blocks:
 *     Address \tSize\tLine\tFile
 *     ------------------------------------
 *     <address>\t<size>\t<line>\t<file>
 *
 * The address is the whole pointer value in lower-case hexadecimal with at
 * least eight digits (leading zeros), so a 64-bit address prints in full,
 * e.g. "00001234" or "55d0c2a4b2c0". Sizes print in decimal without
 * truncation. A file number with no name in the file-name store prints "???".
 *
 * Failures: a store that cannot be opened, or a record that cannot be
 * written, ends the process with status 1 after a message "dbm_open: <cause>",
 * "dbm_store: <cause>" or "memdbm.jnl: <cause>" on standard error. Freeing an
 * address that is not recorded writes
 * "free unmalloced pointer 0x<address> from \"<file>\", line <line>" to
 * standard error (address in lower-case hexadecimal) and carries on. Failed
 * allocations return null and record nothing.
 *
 * Threads: tracked calls may come from any number of threads at once; the
 * record updates are serialised by one lock, and a block freed or resized by
 * one thread cannot have its address recorded by another before the old
 * record is gone. leak_logging is a plain variable: change it only while no
 * other thread makes tracked calls. One tracked process per directory.
 *
 * fork(): the child shares the parent's addresses, so its records would be
 * confused with the parent's. A child of fork() therefore records nothing:
 * its first tracked call writes one line "leak tracker: process <pid> is a
 * child of fork(); ..." to standard error, and from then on its wrappers only
 * allocate and free. The parent's records stay as they are. A child that
 * calls exec() starts afresh.
 */
#ifndef LEAK_LEAK_H
#define LEAK_LEAK_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* While nonzero (the default) the wrappers record; while 0 they only
 * allocate and free and leave the stores untouched. */
extern int leak_logging;

/* malloc(size), recorded with size, file and line when not null. */
void *leak_malloc(size_t size, const char *file, int line);

/* calloc(count, size), recorded with size count * size when not null. */
void *leak_calloc(size_t count, size_t size, const char *file, int line);

/* realloc(addr, size), then the records follow the block:
 *   size 0 with addr not null  -> addr's record is removed;
 *   result equals addr         -> its record is rewritten (size, file, line);
 *   result differs from addr   -> addr's record (if any) is removed and the
 *                                 result is recorded;
 *   null result (failure)      -> nothing changes, addr keeps its record. */
void *leak_realloc(void *addr, size_t size, const char *file, int line);

/* A malloc'ed copy of s, recorded with size strlen(s) + 1 when not null. */
char *leak_strdup(const char *s, const char *file, int line);

/* free(addr), then removal of its record; a null addr does nothing. */
void leak_free(void *addr, const char *file, int line);

/* Records a block. With replace 0 an existing record for addr stays as it
 * is (an address still recorded keeps its first call site); with replace 1
 * it is overwritten. */
void leak_insert(const void *addr, size_t size, const char *file, int line,
                 int replace);

/* Removes addr's record, or prints the unrecorded-free message. */
void leak_delete(const void *addr, const char *file, int line);

/* Closes and deletes the block store; the next recorded call recreates it. */
void leak_clear(void);

/* Prints the recorded blocks (see the report format above) and returns how
 * many it printed. The blocks are taken from the journal when there is a
 * sound one and checked against the block store. When either is damaged, or
 * the report cannot be written, it prints what it could recover, says on
 * standard error what was damaged and how many records could not be read,
 * and returns -1. */
int leak_dump(void);

#define LEAK_MALLOC(size) leak_malloc((size), __FILE__, __LINE__)
#define LEAK_CALLOC(count, size) leak_calloc((count), (size), __FILE__, __LINE__)
#define LEAK_REALLOC(addr, size) leak_realloc((addr), (size), __FILE__, __LINE__)
#define LEAK_STRDUP(s) leak_strdup((s), __FILE__, __LINE__)
#define LEAK_FREE(addr) leak_free((addr), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif /* LEAK_LEAK_H */
