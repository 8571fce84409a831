/* The leak tracker's records: two ndbm stores in the folder where tracking
 * started, the journal beside the block store, and the lock file that holds
 * the run number (see leak_store.h).
 *
 *   memdbm   one record per live block
 *            key:   the bytes of the block's address (native pointer)
 *            value: 16 bytes, native byte order:
 *                   uint64 size | int32 file number | int32 line
 *   filedbm  one record per source file name seen by this process
 *            key:   the name including its terminating NUL
 *            value: int32 file number (0, 1, 2, ... in order of first use)
 *   both     the key "run" (3 bytes: no address, no NUL-terminated name)
 *            value: uint64 run number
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
 *
 * The folder: everything but the stores is opened, renamed and removed
 * relative to a descriptor of the folder taken at the start. dbm_open takes
 * only a path, so the stores are opened through "/proc/self/fd/<fd>/", which
 * the kernel resolves through that same descriptor, whatever chdir() or a
 * rename of the folder did since; where /proc is missing, through the
 * absolute path of the folder at the start (right unless the folder itself
 * is renamed). A relative name would follow the program's chdir().
 *
 * One owner: the lock file is locked with fcntl (a process-wide lock, not
 * inherited through fork, which F_GETLK reports with the owner's process
 * id). The process keeps the one descriptor of the lock file open and never
 * opens it a second time: closing any descriptor of it would release the
 * lock.
 */
#define _GNU_SOURCE
#include "leak/leak.h"
#include "leak_store.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include LEAK_NDBM_HEADER

static DBM *memdbm;
static DBM *filedbm;
static int nextfile = -1;
static int dbms_zapped;

static const char memdbm_name[] = "memdbm";
static const char filedbm_name[] = "filedbm";
const char kLeakLockFile[] = "memdbm.lock";

static pthread_mutex_t store_lock = PTHREAD_MUTEX_INITIALIZER;

/* The folder, lock file and run of this process once it tracks. */
static struct leak_folder folder = {-1, "", ""};
static int lock_fd = -1;
static uint64_t run;

/* 1 in a child of fork() until it has said that it records nothing, then 2. */
static int forked;
static long parent_pid;
/* Set when this process records nothing more: another live process tracks
 * in its folder, or the tracker failed. Read by every thread. */
static int stood_down;

static __thread struct leak_error last_error;

const struct leak_error *leak_last_error(void) { return &last_error; }

void leak_error_clear(void) { memset(&last_error, 0, sizeof last_error); }

void leak_say(int code, int errnum, const char *format, ...)
{
    char text[sizeof folder.path + sizeof last_error.text];
    va_list args;
    int length;

    va_start(args, format);
    length = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (errnum && length >= 0 && (size_t)length < sizeof text)
        snprintf(text + length, sizeof text - (size_t)length, ": %s", strerror(errnum));
    fprintf(stderr, "%s\n", text);
    if (code && !last_error.code) {
        last_error.code = code;
        last_error.sys_errno = errnum;
        size_t kept = strnlen(text, sizeof last_error.text - 1);
        memcpy(last_error.text, text, kept);
        last_error.text[kept] = '\0';
    }
}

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
        leak_say(LEAK_ERR_FORKED, 0,
                 "memdbm: process %ld is a child of fork(); its allocations "
                 "and frees are not recorded (the stores belong to process %ld)",
                 (long)getpid(), parent_pid);
        forked = 2;
    }
    return forked != 0 || __atomic_load_n(&stood_down, __ATOMIC_ACQUIRE);
}

void leak_fail(const char *what, const char *cause)
{
    leak_say(0, 0, "%s: %s", what, cause);
    __atomic_store_n(&stood_down, 1, __ATOMIC_RELEASE);
    /* Other threads may wait for the lock while holding a stream's lock. */
    leak_unlock();
    fflush(NULL);
    _exit(1);
}

int leak_folder_open(struct leak_folder *f)
{
    struct stat here, through;
    char proc[64];

    f->fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f->fd < 0)
        return -1;
    if (!getcwd(f->path, sizeof f->path))
        snprintf(f->path, sizeof f->path, ".");
    snprintf(proc, sizeof proc, "/proc/self/fd/%d", f->fd);
    if (fstat(f->fd, &here) == 0 && stat(proc, &through) == 0 &&
        here.st_dev == through.st_dev && here.st_ino == through.st_ino)
        snprintf(f->prefix, sizeof f->prefix, "%s/", proc);
    else
        snprintf(f->prefix, sizeof f->prefix, "%s/", f->path);
    return 0;
}

/* The path dbm_open is given for a store of folder f. */
static const char *store_path(const struct leak_folder *f, const char *name,
                              char *path, size_t size)
{
    snprintf(path, size, "%s%s", f->prefix, name);
    return path;
}

/* Opens the store unless it is open; a failure ends the process. */
static void opendbmfile(DBM **handle, const char *name)
{
    char path[sizeof folder.prefix + 16];

    if (*handle)
        return;
    errno = 0;
    *handle = dbm_open((char *)store_path(&folder, name, path, sizeof path),
                       O_RDWR | O_CREAT, 0600);
    if (!*handle)
        leak_fail("dbm_open", leak_dbm_cause(NULL, path));
}

/* A store file that exists but is no regular file, which gdbm refuses
 * without a fitting cause, or null. name is the store's path without
 * suffix; the cause names the file without the folder. */
static const char *odd_store_file(const char *name, char *cause, size_t size)
{
    static const char *const suffixes[] = {".dir", ".pag"};
    char file[sizeof folder.prefix + 16];
    const char *base = name ? strrchr(name, '/') : NULL;
    struct stat st;

    for (int i = 0; name && i < 2; ++i) {
        snprintf(file, sizeof file, "%s%s", name, suffixes[i]);
        if (stat(file, &st) == 0 && !S_ISREG(st.st_mode)) {
            snprintf(cause, size, "%s%s is not a regular file", base ? base + 1 : name,
                     suffixes[i]);
            return cause;
        }
    }
    return NULL;
}

const char *leak_dbm_cause(const void *handle, const char *name)
{
    static char cause[320];
    const DBM *db = handle;
    int code = db ? dbm_error((DBM *)db) : gdbm_errno;
    int saved = errno;
    const char *odd = db ? NULL : odd_store_file(name, cause, sizeof cause);

    if (odd)
        return odd;
    if (db && code)
        return gdbm_db_strerror(db->file);
    if (!code && saved)
        return strerror(saved);
    if (!code)
        return "the ndbm library gave no cause";
    if (gdbm_check_syserr(code) && saved)
        snprintf(cause, sizeof cause, "%s: %s", gdbm_strerror(code), strerror(saved));
    else
        snprintf(cause, sizeof cause, "%s", gdbm_strerror(code));
    return cause;
}

/* Removes a file of the folder (an empty directory too, as remove() does);
 * one that exists and cannot be removed ends the process, since reopening
 * it would mix an earlier run's records in. */
static void remove_store_file(const char *name)
{
    char what[sizeof folder.path + 128];

    if (unlinkat(folder.fd, name, 0) == 0 || errno == ENOENT)
        return;
    if (errno == EISDIR && unlinkat(folder.fd, name, AT_REMOVEDIR) == 0)
        return;
    snprintf(what, sizeof what,
             "%s: cannot remove the file left by an earlier run from the folder %s",
             name, folder.path);
    leak_fail(what, strerror(errno));
}

static void clear_block_store(void)
{
    if (memdbm)
        dbm_close(memdbm);
    memdbm = NULL;
    leak_journal_close();
    /* The data file first: once it is gone the store holds no record. */
    remove_store_file("memdbm.pag");
    remove_store_file("memdbm.dir");
    remove_store_file("memdbm.jnl");
    remove_store_file("memdbm.jnl.new");
}

void leak_clear(void)
{
    leak_lock();
    if (folder.fd >= 0 && !refused())
        clear_block_store();
    leak_unlock();
}

static void leak_fclear(void)
{
    if (filedbm)
        dbm_close(filedbm);
    filedbm = NULL;
    remove_store_file("filedbm.pag");
    remove_store_file("filedbm.dir");
}

/* The lock file's text: one line of fixed length, so that a new one is
 * written over the old with one write. */
enum { kLockText = 40 };

static void lock_text(char text[64], uint64_t number, long pid)
{
    snprintf(text, 64, "run %016" PRIx64 " process %10ld\n", number, pid);
}

static uint64_t lock_file_run(int fd)
{
    char text[kLockText + 1] = "";
    unsigned long long number;

    if (pread(fd, text, kLockText, 0) != kLockText || sscanf(text, "run %16llx", &number) != 1)
        return 0;
    return number;
}

/* The process holding a lock on fd that conflicts with type, or 0; *held
 * gets the type of that lock. */
static long lock_holder(int fd, short type, short *held)
{
    struct flock l = {.l_type = type, .l_whence = SEEK_SET};
    if (fcntl(fd, F_GETLK, &l) != 0 || l.l_type == F_UNLCK)
        return 0;
    *held = l.l_type;
    return (long)l.l_pid;
}

/* Tries to take a lock of the given type on fd; 0, or the holder (-1 when
 * the lock could not be taken for another reason). A report holds a read
 * lock only while it reads, so a tracked process waits up to 2 s for it. */
static long take_lock(int fd, short type)
{
    for (int tries = 0; tries < 200; ++tries) {
        struct flock l = {.l_type = type, .l_whence = SEEK_SET};
        short held = F_UNLCK;
        if (fcntl(fd, F_SETLK, &l) == 0)
            return 0;
        if (errno != EAGAIN && errno != EACCES)
            return -1;
        long holder = lock_holder(fd, type, &held);
        if (holder && (held != F_RDLCK || tries == 199))
            return holder;
        if (holder)
            nanosleep(&(struct timespec){0, 10000000}, NULL);
        /* else the holder has just ended: try again */
    }
    return -1;
}

/* Starts tracking: fixes the folder, takes its lock and gives it a new run
 * number. Returns 0, or 1 when another live process tracks in the folder
 * (said once on stderr; this process then records nothing). */
static int start_tracking(void)
{
    char text[64], what[sizeof folder.path + 64];
    struct timespec now;
    long holder;

    if (leak_folder_open(&folder) != 0)
        leak_fail("memdbm: cannot open the working directory", strerror(errno));
    snprintf(what, sizeof what, "%s: cannot lock the file in the folder %s",
             kLeakLockFile, folder.path);
    lock_fd = openat(folder.fd, kLeakLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0)
        leak_fail(what, strerror(errno));
    holder = take_lock(lock_fd, F_WRLCK);
    if (holder < 0)
        leak_fail(what, strerror(errno));
    if (holder > 0) {
        leak_say(LEAK_ERR_IN_USE, 0,
                 "memdbm: process %ld records nothing: the stores in the "
                 "folder %s are in use by process %ld",
                 (long)getpid(), folder.path, holder);
        close(lock_fd);
        lock_fd = -1;
        __atomic_store_n(&stood_down, 1, __ATOMIC_RELEASE);
        return 1;
    }
    /* The time in nanoseconds, and always more than the previous run's: a
     * journal of an earlier run, or one copied from elsewhere, never has
     * the new run's number. */
    clock_gettime(CLOCK_REALTIME, &now);
    run = (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
    if (run <= lock_file_run(lock_fd))
        run = lock_file_run(lock_fd) + 1;
    lock_text(text, run, (long)getpid());
    /* One write: the new identity is in place whole before anything of the
     * earlier run is removed. */
    if (pwrite(lock_fd, text, kLockText, 0) != kLockText) {
        snprintf(what, sizeof what, "%s", kLeakLockFile);
        leak_fail(what, errno ? strerror(errno) : "short write");
    }
    return 0;
}

static const datum run_key = {(char *)"run", 3};

/* Puts the run number into a store just opened; fatal on failure. */
static void put_run(DBM *db)
{
    datum value = {(char *)&run, sizeof run};
    if (dbm_store(db, run_key, value, DBM_REPLACE) < 0)
        leak_fail("dbm_store", leak_dbm_cause(db, NULL));
}

int leak_store_run(void *db, uint64_t *number)
{
    datum value;

    dbm_clearerr((DBM *)db);
    value = dbm_fetch((DBM *)db, run_key);
    if (!value.dptr)
        return dbm_error((DBM *)db) ? -1 : 0;
    if (value.dsize != (int)sizeof *number)
        return 0;
    memcpy(number, value.dptr, sizeof *number);
    return 1;
}

/* The first recorded call of a process takes the folder, deletes the
 * previous run's stores, then both stores are open and the journal is
 * started. Returns nonzero when this process records nothing. */
static int open_stores(void)
{
    if (!dbms_zapped) {
        if (start_tracking() != 0)
            return 1;
        clear_block_store();
        leak_fclear();
        dbms_zapped = 1;
    }
    if (!filedbm) {
        opendbmfile(&filedbm, filedbm_name);
        put_run(filedbm);
    }
    /* The block store is closed only at the start and after a clear, when
     * its files are gone: the journal of the empty store comes first, so a
     * run killed before it exists has recorded no block. */
    if (!memdbm) {
        leak_journal_rewrite(folder.fd, run, filedbm, NULL);
        opendbmfile(&memdbm, memdbm_name);
        put_run(memdbm);
    }
    return 0;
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
        leak_journal_rewrite(folder.fd, run, filedbm, memdbm);
}

void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace)
{
    unsigned char record[kLeakValueSize];
    uint64_t size64 = size;
    int32_t number, line32 = line;
    datum value;

    if (refused() || open_stores())
        return;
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
    if (refused() || open_stores())
        return;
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

/* Opens a store of view's folder read-only. Null when it is missing, or
 * when only one of its two files is left (a wipe cut short: the store holds
 * no record then); *failed is set when it is there and does not open (the
 * cause is said on stderr). */
static DBM *open_for_report(const struct leak_view *view, const char *name, int *failed)
{
    char path[sizeof folder.prefix + 16], file[64];
    struct stat st[2];
    int found[2];
    DBM *db;

    for (int i = 0; i < 2; ++i) {
        snprintf(file, sizeof file, "%s%s", name, i ? ".dir" : ".pag");
        found[i] = fstatat(view->folder.fd, file, &st[i], AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (!found[0] && !found[1])
        return NULL;
    if (found[0] != found[1] && S_ISREG(st[found[0] ? 0 : 1].st_mode))
        return NULL;
    errno = 0;
    db = dbm_open((char *)store_path(&view->folder, name, path, sizeof path), O_RDONLY, 0);
    if (!db) {
        leak_say(0, 0, "dbm_open: %s", leak_dbm_cause(NULL, path));
        *failed = 1;
    }
    return db;
}

void leak_store_view(struct leak_view *view)
{
    static const char *const record_files[] = {"memdbm.pag", "memdbm.dir", "memdbm.jnl"};
    struct stat st;
    int ignored = 0;

    memset(view, 0, sizeof *view);
    view->lock_fd = -1;
    if (folder.fd >= 0 && lock_fd >= 0 && !forked) {
        view->folder = folder;
        view->own_folder = 1;
        view->have_lock_file = 1;
        view->run = run;
    } else {
        if (leak_folder_open(&view->folder) != 0) {
            view->folder.fd = -1;
            return;
        }
        view->lock_fd = openat(view->folder.fd, kLeakLockFile, O_RDONLY | O_CLOEXEC);
        view->have_lock_file = view->lock_fd >= 0;
        view->lock_error = view->lock_fd < 0 && errno != ENOENT ? errno : 0;
        if (view->lock_fd >= 0) {
            long holder = take_lock(view->lock_fd, F_RDLCK);
            view->owner = holder > 0 ? holder : 0;
            view->run = lock_file_run(view->lock_fd);
        }
    }
    view->has_records = view->have_lock_file;
    for (int i = 0; i < 3; ++i)
        view->has_records |= fstatat(view->folder.fd, record_files[i], &st,
                                     AT_SYMLINK_NOFOLLOW) == 0;
    if (view->owner || view->lock_error || !view->has_records)
        return;
    view->files = view->own_folder && filedbm ? filedbm
                                              : open_for_report(view, filedbm_name, &ignored);
    view->close_files = view->files && view->files != filedbm;
    view->blocks = view->own_folder && memdbm
                       ? memdbm
                       : open_for_report(view, memdbm_name, &view->blocks_failed);
    view->close_blocks = view->blocks && view->blocks != memdbm;
}

void leak_store_unview(struct leak_view *view)
{
    if (view->close_files)
        dbm_close(view->files);
    if (view->close_blocks)
        dbm_close(view->blocks);
    if (view->lock_fd >= 0)
        close(view->lock_fd);
    if (!view->own_folder && view->folder.fd >= 0)
        close(view->folder.fd);
}
