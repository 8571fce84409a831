/* The leak tracker's records: two ndbm stores in the working directory, and
 * the journal beside the block store (see leak_store.h).
 *
 *   memdbm   one record per live block
 *            key:   the bytes of the block's address (native pointer)
 *            value: 16 bytes, native byte order:
 *                   uint64 size | int32 file number | int32 line
 *   filedbm  one record per source file name seen by this process
 *            key:   the name including its terminating NUL
 *            value: int32 file number (0, 1, 2, ... in order of first use)
 *
 * The size is 64 bits wide so that blocks of 2 GiB and more are reported
 * with their true size instead of a wrapped one.
 *
 * Durability: gdbm's ndbm layer writes every changed bucket, directory and
 * header into its files (through a shared mapping or write) before dbm_store
 * and dbm_delete return, so a finished update survives the end of the
 * process however it comes. An update cut short by SIGKILL, though, can
 * leave the store unreadable ("needs recovery"), which would lose every
 * record. Each update is therefore appended to the journal first; the
 * report rebuilds the records from it. Nothing is forced to the disk: a
 * crash of the whole machine may lose the latest updates, which is the price
 * of keeping an update at a few microseconds (an fsync costs about a
 * millisecond).
 *
 * gdbm keeps a store named N in exactly two files, N.dir and N.pag; the
 * clearing functions remove those and the journal.
 */
#include "leak/leak.h"
#include "leak_store.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include LEAK_NDBM_HEADER

static DBM *memdbm;
static DBM *filedbm;
static int nextfile = -1;
static int dbms_zapped;

/* dbm_open takes a writable name. */
static char memdbm_name[] = "memdbm";
static char filedbm_name[] = "filedbm";

static pthread_mutex_t store_lock = PTHREAD_MUTEX_INITIALIZER;

/* 1 in a child of fork() until it has said that it records nothing, then 2. */
static int forked;
static long parent_pid;

void leak_lock(void) { pthread_mutex_lock(&store_lock); }
void leak_unlock(void) { pthread_mutex_unlock(&store_lock); }

/* fork() while another thread holds the lock must not leave the child with
 * a lock nobody releases. */
static void fork_child(void)
{
    forked = 1;
    parent_pid = (long)getppid();
    pthread_mutex_unlock(&store_lock);
}

__attribute__((constructor)) static void watch_fork(void)
{
    pthread_atfork(leak_lock, leak_unlock, fork_child);
}

/* A child shares the parent's addresses, so its records would be mixed up
 * with the parent's; it records nothing and says so once. */
static int refused(void)
{
    if (forked == 1) {
        fprintf(stderr,
                "leak tracker: process %ld is a child of fork(); its "
                "allocations and frees are not recorded (the stores belong "
                "to process %ld)\n",
                (long)getpid(), parent_pid);
        forked = 2;
    }
    return forked != 0;
}

void leak_fail(const char *what, const char *cause)
{
    fprintf(stderr, "%s: %s\n", what, cause);
    exit(1);
}

/* Opens the store unless it is open; a failure ends the process. */
static void opendbmfile(DBM **handle, char *name)
{
    if (*handle)
        return;
    errno = 0;
    *handle = dbm_open(name, O_RDWR | O_CREAT, 0600);
    if (!*handle)
        leak_fail("dbm_open", leak_dbm_cause(NULL, name));
}

/* A store file that exists but is no regular file, which gdbm refuses
 * without giving a cause. */
static const char *odd_store_file(const char *name, char *cause, size_t size)
{
    static const char *const suffixes[] = {".dir", ".pag"};
    char file[64];
    struct stat st;

    for (int i = 0; name && i < 2; ++i) {
        snprintf(file, sizeof file, "%s%s", name, suffixes[i]);
        if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
            snprintf(cause, size, "%s is not a regular file", file);
            return cause;
        }
    }
    return "the ndbm library gave no cause";
}

const char *leak_dbm_cause(const void *handle, const char *name)
{
    static char cause[320];
    const DBM *db = handle;
    int code = db ? dbm_error((DBM *)db) : gdbm_errno;
    int saved = errno;

    if (db && code)
        return gdbm_db_strerror(db->file);
    if (!code && saved)
        return strerror(saved);
    if (!code)
        return odd_store_file(name, cause, sizeof cause);
    if (gdbm_check_syserr(code) && saved)
        snprintf(cause, sizeof cause, "%s: %s", gdbm_strerror(code), strerror(saved));
    else
        snprintf(cause, sizeof cause, "%s", gdbm_strerror(code));
    return cause;
}

/* Removes a store file; one that exists and cannot be removed ends the
 * process, since reopening it would mix an earlier run's records in. */
static void remove_store_file(const char *name)
{
    char folder[PATH_MAX];
    int err;

    if (remove(name) == 0 || errno == ENOENT)
        return;
    err = errno;
    if (!getcwd(folder, sizeof folder))
        strcpy(folder, ".");
    fprintf(stderr,
            "leak tracker: cannot remove %s, left by an earlier run, from the "
            "folder %s: %s\n",
            name, folder, strerror(err));
    exit(1);
}

static void clear_block_store(void)
{
    if (memdbm)
        dbm_close(memdbm);
    memdbm = NULL;
    leak_journal_close();
    remove_store_file("memdbm.dir");
    remove_store_file("memdbm.pag");
    remove_store_file("memdbm.jnl");
    remove_store_file("memdbm.jnl.new");
}

void leak_clear(void)
{
    leak_lock();
    clear_block_store();
    leak_unlock();
}

static void leak_fclear(void)
{
    if (filedbm)
        dbm_close(filedbm);
    filedbm = NULL;
    remove_store_file("filedbm.dir");
    remove_store_file("filedbm.pag");
}

/* The first recorded call of a process deletes the previous run's stores,
 * then both stores are open and the journal is started. */
static void open_stores(void)
{
    if (!dbms_zapped) {
        clear_block_store();
        leak_fclear();
        dbms_zapped = 1;
    }
    opendbmfile(&filedbm, filedbm_name);
    if (!memdbm) {
        opendbmfile(&memdbm, memdbm_name);
        leak_journal_rewrite(filedbm, memdbm);
    }
}

/* A block's key is the bytes of a uintptr_t holding its address, which are
 * the address's own bytes only if the two have one width. */
typedef char address_fits_uintptr[sizeof(uintptr_t) == sizeof(void *) ? 1 : -1];

static datum address_key(const uintptr_t *addr)
{
    datum key;
    key.dptr = (char *)addr;
    key.dsize = sizeof *addr;
    return key;
}

/* The number of a file name, handed out on first sight. The last name is
 * remembered, since a program allocates from one file many times in a row. */
static int32_t file2int(const char *name)
{
    static char *last_name;
    static int32_t last_number;
    datum key, value;
    int32_t number;

    if (last_name && strcmp(last_name, name) == 0)
        return last_number;
    key.dptr = (char *)name;
    key.dsize = (int)strlen(name) + 1;
    value = dbm_fetch(filedbm, key);
    if (value.dptr && value.dsize == (int)sizeof number) {
        memcpy(&number, value.dptr, sizeof number);
    } else {
        number = ++nextfile;
        value.dptr = (char *)&number;
        value.dsize = sizeof number;
        leak_journal_add('F', &number, sizeof number, name, (size_t)key.dsize);
        if (dbm_store(filedbm, key, value, DBM_INSERT) < 0)
            leak_fail("dbm_store", leak_dbm_cause(filedbm, NULL));
    }
    free(last_name);
    last_name = strdup(name);
    last_number = number;
    return number;
}

static void after_update(void)
{
    if (leak_journal_wants_rewrite())
        leak_journal_rewrite(filedbm, memdbm);
}

void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace)
{
    unsigned char record[kLeakValueSize];
    uint64_t size64 = size;
    int32_t number, line32 = line;
    datum value;

    if (refused())
        return;
    open_stores();
    number = file2int(file);
    memcpy(record, &size64, 8);
    memcpy(record + 8, &number, 4);
    memcpy(record + 12, &line32, 4);
    value.dptr = (char *)record;
    value.dsize = kLeakValueSize;
    leak_journal_add(replace ? 'R' : 'I', addr, sizeof *addr, record, sizeof record);
    /* Insert-only finding the key present returns 1 and keeps the old
     * record, which is what an insert-only caller wants. */
    if (dbm_store(memdbm, address_key(addr), value,
                  replace ? DBM_REPLACE : DBM_INSERT) < 0)
        leak_fail("dbm_store", leak_dbm_cause(memdbm, NULL));
    after_update();
}

void leak_store_delete(const uintptr_t *addr, const char *file, int line)
{
    if (refused())
        return;
    open_stores();
    leak_journal_add('D', addr, sizeof *addr, NULL, 0);
    if (dbm_delete(memdbm, address_key(addr)) == -1)
        fprintf(stderr,
                "free unmalloced pointer 0x%" PRIxPTR " from \"%s\", line %d\n",
                *addr, file, line);
    after_update();
}

void leak_insert(const void *addr, size_t size, const char *file, int line,
                 int replace)
{
    uintptr_t key = (uintptr_t)addr;
    leak_lock();
    leak_store_insert(&key, size, file, line, replace);
    leak_unlock();
}

void leak_delete(const void *addr, const char *file, int line)
{
    uintptr_t key = (uintptr_t)addr;
    leak_lock();
    leak_store_delete(&key, file, line);
    leak_unlock();
}

/* The report's view of the stores: both opened (created when missing), or
 * null (see leak_store.h). */
void leak_store_open_for_report(void **files, void **blocks)
{
    if (!filedbm) {
        errno = 0;
        filedbm = dbm_open(filedbm_name, O_RDWR | O_CREAT, 0600);
    }
    if (!filedbm)
        fprintf(stderr, "dbm_open: %s\n", leak_dbm_cause(NULL, filedbm_name));
    if (!memdbm) {
        errno = 0;
        memdbm = dbm_open(memdbm_name, O_RDWR | O_CREAT, 0600);
    }
    *files = filedbm;
    *blocks = memdbm;
}
