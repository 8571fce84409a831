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

/* Records a block; replace 0 keeps an existing record for addr unchanged.
 * Ends the process with status 1 when a store cannot be opened or written.
 * Does nothing in a child of fork() (see leak.h). The caller holds the lock. */
void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace);

/* Removes addr's record, or writes the unrecorded-free message to stderr.
 * Does nothing in a child of fork(). The caller holds the lock. */
void leak_store_delete(const uintptr_t *addr, const char *file, int line);

/* The cause of the last failure of the store (DBM *), or of dbm_open of the
 * store named name when handle is null: gdbm's own message, with the system error when it has one. */
const char *leak_dbm_cause(const void *handle, const char *name);

/* For the report: opens both stores unless open (creating empty ones when
 * missing), without wiping. A store that cannot be opened is null; for the
 * file-name store the cause is already on stderr, for the block store the
 * caller asks leak_dbm_cause(NULL, "memdbm") at once. */
void leak_store_open_for_report(void **files, void **blocks);

/* Writes "<what>: <cause>" to stderr and ends the process with status 1. */
void leak_fail(const char *what, const char *cause);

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
 * the file is grown in steps ahead of the records and a zero magic marks the
 * end. Payloads, native byte order:
 *
 *   'H'  uint32 version 1 | uint32 width of an address   first record
 *   'F'  int32 file number | the name with its NUL       file numbered
 *   'I'  address key | the 16-byte block store value      insert-only
 *   'R'  address key | the 16-byte block store value      insert or replace
 *   'D'  address key                                      delete
 *
 * The journal is rewritten from the stores (a header, the file names, the
 * live blocks) when the block store is opened and whenever it has grown to
 * several times its last rewrite, through a new file renamed over the old. */
enum { kLeakValueSize = 16 };

/* Starts a new journal from the open stores (void * to keep ndbm out of
 * this header: both are DBM *). Fatal on failure. */
void leak_journal_rewrite(void *filedbm, void *memdbm);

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

/* Reads every sound record in order; stops at the first unsound one. */
void leak_journal_read(const char *path, leak_journal_visitor visit,
                       void *context, struct leak_journal_result *result);

#endif
