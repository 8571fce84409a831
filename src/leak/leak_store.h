/* The record operations of the leak tracker, shared by its source files.
 *
 * A block is keyed by its address held in an integer of pointer width, whose
 * bytes are the record key; the callers pass that integer by reference, so a
 * released block's address travels as key bytes and never again as a
 * pointer.
 *
 * Store updates are serialised by one process-wide lock. The wrappers take it
 * around the heap call and the record update together where the order
 * matters (free, realloc), so that no other thread can be handed a released
 * address and record it before the old record is gone.
 */
#ifndef LEAK_STORE_H
#define LEAK_STORE_H

#include <stddef.h>
#include <stdint.h>

void leak_lock(void);
void leak_unlock(void);

/* The folder of the records. It is fixed when tracking starts (or when a
 * report starts), so that a later chdir() of the program changes nothing:
 * every open, rename and removal is made relative to the directory
 * descriptor fd. dbm_open takes only a path, so the stores are opened by
 * prefix + base name, where prefix is "/proc/self/fd/<fd>/" (which the
 * kernel resolves through the descriptor, wherever the folder has moved) or,
 * without /proc, the folder's absolute path as it was when fixed. */
struct leak_folder {
    int fd;                     /* the directory, or -1 */
    char path[4096];            /* its absolute path, for messages */
    char prefix[4096 + 8];      /* put before a store's base name */
};

/* Fixes the working directory; 0, or -1 with errno set. */
int leak_folder_open(struct leak_folder *folder);

/* The run identity: each tracked run draws a new run number, writes it to
 * the folder's lock file "memdbm.lock" before it removes anything an earlier
 * run left, and puts it into both stores (under the key "run", which is no
 * address and no file name) and into the header of the journal. The report
 * believes a store or journal only when its run is the lock file's. The
 * lock file stays; a tracked process holds a write lock on it (fcntl, so the
 * kernel releases it when the process dies) for as long as it runs. */
extern const char kLeakLockFile[];

/* The run number stored in db: 1 and *run when found, 0 when the store has
 * none, -1 when the fetch failed. */
int leak_store_run(void *db, uint64_t *run);

/* What the report reads (leak_store_view, under the lock). When the process
 * itself tracks, its own folder, run and stores are used. Otherwise the
 * working directory is fixed, the lock file is read-locked, and the stores
 * are opened read-only; nothing is created. */
struct leak_view {
    struct leak_folder folder;
    int own_folder;       /* folder is the tracked one (not closed) */
    int lock_fd;          /* the lock file read-locked by the report, or -1 */
    int have_lock_file;   /* the lock file exists */
    int lock_error;       /* errno when it exists but cannot be read, or 0 */
    uint64_t run;         /* the lock file's run, 0 when unknown */
    long owner;           /* another process that holds the lock, or 0 */
    int has_records;      /* the lock file or a file of the block store or
                           * journal exists */
    void *files, *blocks; /* DBM *, null when not open */
    int blocks_failed;    /* the block store's files exist but did not open */
    int close_files, close_blocks;
};

/* Fills view; a store that cannot be opened is null with its cause on
 * stderr ("dbm_open: <cause>"), except a missing one. */
void leak_store_view(struct leak_view *view);
void leak_store_unview(struct leak_view *view);

/* Records a block; replace 0 keeps an existing record for addr unchanged.
 * Ends the process with status 1 when a store cannot be opened or written.
 * Does nothing in a child of fork(), in a process whose folder belongs to
 * another live tracked process, or after a failure (see leak.h). The caller
 * holds the lock. */
void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace);

/* Removes addr's record, or writes the unrecorded-free message to stderr.
 * Does nothing where leak_store_insert does nothing. The caller holds the
 * lock. */
void leak_store_delete(const uintptr_t *addr, const char *file, int line);

/* The cause of the last failure of the store (DBM *), or of dbm_open of the
 * store at path name when handle is null: gdbm's own message, with the
 * system error when it has one. */
const char *leak_dbm_cause(const void *handle, const char *name);

/* Writes one message "<format's text>[: strerror(errnum)]" to stderr (errnum
 * 0: no cause); with code nonzero it also fills the calling thread's error
 * record, unless the record already holds a failure. */
void leak_say(int code, int errnum, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

/* Empties the calling thread's error record. */
void leak_error_clear(void);

/* The one way a failure ends the process; the caller holds the lock. Writes
 * "<what>: <cause>" to stderr, stops all recording, releases the lock,
 * flushes the standard streams and ends the process with _exit(1): exit
 * handlers do not run, so none can call back into the failed tracker. */
void leak_fail(const char *what, const char *cause) __attribute__((noreturn));

/* The journal beside the block store (leak_journal.c).
 *
 * Every update of the stores is first appended to "memdbm.jnl", so that the
 * report can rebuild the records when a process was killed inside an ndbm
 * update and left the store unreadable. Each record is 8-byte aligned:
 *
 *   uint32 magic | uint8 op | 3 zero bytes | uint32 length | uint32 sum
 *   <length bytes of payload, then zeros up to a multiple of 8>
 *
 * sum is FNV-1a over op, length and payload. The magic is written last, with
 * one aligned store, so a record whose magic is present was written whole;
 * the file is grown in steps ahead of the records, always with room for one
 * more header, so a zero magic marks the end of every journal a process
 * wrote. A journal that ends without one has lost its tail. Payloads, native byte order:
 *
 *   'H'  uint32 version 2 | uint32 width of an address    first record
 *        | uint64 run number (see the lock file above)
 *   'F'  int32 file number | the name with its NUL       file numbered
 *   'I'  address key | the 16-byte block store value      insert-only
 *   'R'  address key | the 16-byte block store value      insert or replace
 *   'D'  address key                                      delete
 *
 * The journal is rewritten from the stores (a header, the file names, the
 * live blocks) when the block store is opened and whenever it has grown to
 * several times its last rewrite, through a new file renamed over the old. */
enum { kLeakValueSize = 16 };

/* Starts a new journal of run run in folder from the open stores (void * to
 * keep ndbm out of this header: both are DBM *; a null memdbm is an empty
 * block store). Fatal on failure. */
void leak_journal_rewrite(int folder, uint64_t run, void *filedbm, void *memdbm);

/* Appends one record; fatal on failure. */
void leak_journal_add(char op, const void *payload, size_t length,
                      const void *payload2, size_t length2);

/* Nonzero when the journal has grown enough to be rewritten. */
int leak_journal_wants_rewrite(void);

void leak_journal_close(void);

/* Reading the journal (the report). */
typedef void (*leak_journal_visitor)(void *context, char op,
                                     const unsigned char *payload,
                                     uint32_t length);

struct leak_journal_result {
    int found;         /* the file exists */
    int usable;        /* it opened with a header and every record is sound */
    char cause[256];   /* what is wrong when not usable */
};

/* Reads every sound record of the journal in folder in order; stops at the
 * first unsound one. A journal without its end mark is not usable. */
void leak_journal_read(int folder, leak_journal_visitor visit,
                       void *context, struct leak_journal_result *result);

#endif
