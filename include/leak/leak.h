/* Allocation leak tracker.
 *
 * A program that allocates and frees through these wrappers gets every live
 * heap block recorded, with its size and the source file and line of the
 * call that allocated it, in two on-disk stores in the working directory of
 * its first recorded call ("memdbm" for the blocks, "filedbm" for the file
 * names; each is kept in the files <name>.dir and <name>.pag). That folder
 * is fixed then: a later chdir() changes nothing. Freeing a block removes
 * its record. Every update is also appended to a journal, "memdbm.jnl",
 * before the store is changed. Every record is in these files when the call
 * returns, so a program that ends, crashes or is killed (even by SIGKILL, even
 * in the middle of a store update) leaves a complete list of the blocks it
 * never freed; at most the call in progress at the kill may be missing or
 * listed. Run `leakreport` in the same directory to print it. (The files are
 * not forced to the disk: a crash of the whole machine may lose the latest
 * records.)
 *
 * One tracked process per folder: the first recorded call locks the file
 * "memdbm.lock" in the folder (the kernel releases the lock when the process
 * ends, however it ends). A process that finds the lock held by another live
 * process (a second run in the same folder, a program started by a tracked
 * one through fork and exec) does not touch the stores: it writes one line
 * "memdbm: process <pid> records nothing: the stores in the folder <folder>
 * are in use by process <owner>" to standard error, and from then on its
 * wrappers only allocate and free. (A report reading the folder holds the
 * lock too, briefly; a tracked process waits up to 2 s for it.)
 *
 * Otherwise the first recorded call gives the run a new run number, written
 * into the lock file, the stores and the journal, and then deletes the
 * stores and the journal left by an earlier run (whose owner is dead). The
 * report believes only files of the lock file's run, so a run killed while
 * it deletes never brings the earlier run's blocks back. When a file cannot
 * be removed or the lock cannot be taken (a read-only folder, files of
 * another user) the process ends as for any failure below, with a message
 * naming the folder, rather than mixing the old records in. The report never
 * deletes or creates anything.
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
 * Messages: every diagnostic is one line on standard error of the form
 * "<name>: <what happened>[: <system cause>]", where <name> is the failed
 * call (dbm_open, dbm_store, dbm_fetch, dbm_nextkey, leak_dump) or the file
 * concerned (memdbm, memdbm.jnl, memdbm.lock, ...). The one exception is the
 * unrecorded-free message below, whose wording is fixed.
 *
 * Failure policy of the recording calls (the wrappers, leak_insert,
 * leak_delete, leak_clear): they return nothing, so a failure cannot be
 * passed back; a store that cannot be opened or written ends the process
 * with status 1 after one message, e.g. "dbm_open: <cause>", "dbm_store:
 * <cause>", "memdbm.jnl: <cause>" (a full disk), "memdbm.lock: cannot lock
 * the file in the folder <folder>: <cause>" (a read-only folder, files of
 * another user) or "memdbm.pag: cannot remove the file left by an earlier
 * run from the folder <folder>: <cause>". A failure always ends the process
 * the same way: every thread stops recording, the tracker's lock is
 * released, the standard streams are flushed and the process ends with
 * _exit(1): exit handlers (atexit) do not run, so none of them can call back
 * into the failed tracker or wait for its lock. Freeing an address that is
 * not recorded writes
 * "free unmalloced pointer 0x<address> from \"<file>\", line <line>" to
 * standard error (address in lower-case hexadecimal) and carries on. Failed
 * allocations return null and record nothing.
 *
 * The report (leak_dump) never ends the process: every failure, an
 * allocation failure included, is its result -1 and the calling thread's
 * error record (leak_last_error).
 *
 * Threads: tracked calls may come from any number of threads at once; the
 * record updates are serialised by one lock, and a block freed or resized by
 * one thread cannot have its address recorded by another before the old
 * record is gone. leak_logging is a plain variable: change it only while no
 * other thread makes tracked calls. One tracked process per folder (above).
 *
 * fork(): the child shares the parent's addresses, so its records would be
 * confused with the parent's. A child of fork() therefore records nothing:
 * its first tracked call writes one line "memdbm: process <pid> is a child
 * of fork(); ..." to standard error, and from then on its wrappers only
 * allocate and free. The parent's records stay as they are. A child that
 * calls exec() is a second tracked process and finds the folder in use
 * (above).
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

/* Closes and deletes the block store; the next recorded call recreates it.
 * Does nothing before the process has recorded anything (the first recorded
 * call wipes the folder anyway) and in a process that records nothing. */
void leak_clear(void);

/* Prints the recorded blocks of the working directory (see the report format
 * above) and returns how many it printed; creates nothing. The blocks are
 * taken from the journal when it is sound and of the folder's last run, and
 * checked against the block store; otherwise the block store of that run is
 * listed. When the journal restored every block of a damaged store, or an
 * intact store stands in for a damaged or foreign journal, the report is
 * whole and what was wrong is said on standard error. Returns -1, after a
 * message on standard error, when records could not be recovered (the
 * report then holds what could be), when the report could not be written,
 * when the stores are in use by a live tracked process ("memdbm: the stores
 * are in use by process <pid>; ...") and when the folder holds no store.
 * An allocation failure returns -1 too, before anything is printed
 * ("memdbm.jnl: cannot replay the journal: Cannot allocate memory"); the
 * process goes on, and so does its recording. */
int leak_dump(void);

/* Codes of the error record. */
enum leak_error_code {
    LEAK_OK = 0,
    LEAK_ERR_NOMEM,    /* an allocation failed */
    LEAK_ERR_FOLDER,   /* the working directory cannot be opened */
    LEAK_ERR_LOCK,     /* the lock file memdbm.lock cannot be read */
    LEAK_ERR_IN_USE,   /* the stores belong to another live process */
    LEAK_ERR_FORKED,   /* a child of fork() records nothing */
    LEAK_ERR_NO_STORE, /* the folder holds no store */
    LEAK_ERR_DAMAGED,  /* records could not be recovered */
    LEAK_ERR_WRITE     /* the report could not be written */
};

/* The error record of the calling thread. */
struct leak_error {
    int code;       /* a leak_error_code */
    int sys_errno;  /* the errno the system gave, or 0 */
    char text[512]; /* the message written to standard error, without its
                     * newline (cut short when longer) */
};

/* The calling thread's record; valid for the thread's life. leak_dump
 * clears it when it starts and fills it when it returns -1 (with the first
 * failure that made the result -1). A recording call that finds that this
 * process must record nothing (LEAK_ERR_IN_USE, LEAK_ERR_FORKED) fills it
 * in the thread that found it. Nothing else changes it. */
const struct leak_error *leak_last_error(void);

#define LEAK_MALLOC(size) leak_malloc((size), __FILE__, __LINE__)
#define LEAK_CALLOC(count, size) leak_calloc((count), (size), __FILE__, __LINE__)
#define LEAK_REALLOC(addr, size) leak_realloc((addr), (size), __FILE__, __LINE__)
#define LEAK_STRDUP(s) leak_strdup((s), __FILE__, __LINE__)
#define LEAK_FREE(addr) leak_free((addr), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif

#endif /* LEAK_LEAK_H */
