/* A small C program tracked by the leak tracker. The tests run it in a
 * scratch directory with one scenario name as its argument and then read the
 * stores with leakreport.
 *
 * Besides what the scenario does, it tells the test on standard output what
 * the report must show, one tab-separated fact per line:
 *   block  <hex address> <size> <line> <file>   a block left recorded
 *   unrecorded <hex address> <line> <file>      an expected unrecorded-free
 *                                               message on standard error
 *   note  <word> <word>                         anything else worth checking
 */
#include "leak/leak.h"
#include "tracked_helper.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* This program leaks on purpose and provokes failed allocations; in the
 * sanitizer build those must end neither in a leak report nor an abort. */
const char *__asan_default_options(void)
{
    return "detect_leaks=0:allocator_may_return_null=1";
}

/* Too large for any allocator; volatile so the compiler cannot see it. */
static volatile size_t huge = SIZE_MAX / 2;

static void block(const void *p, size_t size, int line, const char *file)
{
    printf("block\t%" PRIxPTR "\t%zu\t%d\t%s\n", (uintptr_t)p, size, line,
           file);
}

static void unrecorded(const void *p, int line)
{
    printf("unrecorded\t%" PRIxPTR "\t%d\t%s\n", (uintptr_t)p, line, __FILE__);
}

static void note(const char *what, const char *value)
{
    printf("note\t%s\t%s\n", what, value);
}

/* Every wrapper once, blocks from two source files, some freed again. */
static void mixed(void)
{
    const char *file;
    int line;
    char *a = LEAK_MALLOC(10);          block(a, 10, __LINE__, __FILE__);
    char *b = LEAK_CALLOC(3, 8);        block(b, 24, __LINE__, __FILE__);
    char *s = LEAK_STRDUP("hello");     block(s, 6, __LINE__, __FILE__);
    char *r = LEAK_REALLOC(NULL, 40);   block(r, 40, __LINE__, __FILE__);
    char *h = helper_alloc(12, &file, &line);
    char *c = LEAK_MALLOC(20);

    block(h, 12, line, file);
    LEAK_FREE(c);
    note("strdup", strcmp(s, "hello") == 0 ? "copied" : "wrong");
    note("calloc", b[0] == 0 && b[23] == 0 ? "zeroed" : "dirty");
}

/* Null frees and failed allocations record nothing; a failed resize leaves
 * the block and its record as they were. */
static void failures(void)
{
    char *kept = LEAK_MALLOC(8);        block(kept, 8, __LINE__, __FILE__);

    LEAK_FREE(NULL);
    note("malloc", LEAK_MALLOC(huge) ? "succeeded" : "null");
    note("calloc", LEAK_CALLOC(huge, 4) ? "succeeded" : "null");
    note("realloc", LEAK_REALLOC(kept, huge) ? "succeeded" : "null");
}

/* A free of a block the tracker never saw, and a block whose record is
 * removed twice, as a double free would (the second free() itself would be
 * undefined behaviour, so the block is released once, untracked). */
static void bad_frees(void)
{
    char *plain = malloc(5);
    char *twice = LEAK_MALLOC(7);
    char *after = NULL;

    unrecorded(plain, __LINE__ + 1);
    LEAK_FREE(plain);
    leak_delete(twice, __FILE__, __LINE__);
    unrecorded(twice, __LINE__ + 1);
    leak_delete(twice, __FILE__, __LINE__);
    free(twice);
    after = LEAK_MALLOC(3);             block(after, 3, __LINE__, __FILE__);
    note("went", "on");
}

/* Resizes: to size 0, shrinking (in place with most allocators) and growing
 * past a neighbour (moving with most allocators). */
static void resizes(void)
{
    char *gone = LEAK_MALLOC(100);
    char *shrunk = LEAK_MALLOC(4000);
    char *grown = LEAK_MALLOC(16);
    char *neighbour = LEAK_MALLOC(16);  block(neighbour, 16, __LINE__, __FILE__);
    uintptr_t before;
    char *zero = LEAK_REALLOC(gone, 0);

    free(zero); /* null for most allocators; untracked either way */
    before = (uintptr_t)shrunk;
    shrunk = LEAK_REALLOC(shrunk, 16);  block(shrunk, 16, __LINE__, __FILE__);
    note("shrink", (uintptr_t)shrunk == before ? "in-place" : "moved");
    before = (uintptr_t)grown;
    grown = LEAK_REALLOC(grown, 100000); block(grown, 100000, __LINE__, __FILE__);
    note("grow", (uintptr_t)grown == before ? "in-place" : "moved");
}

/* Direct records: an address that is still recorded keeps its first record
 * unless replaced; addresses print in full with leading zeros, sizes of 4 GiB
 * and more without wrapping. */
static void direct_records(void)
{
    char *p = LEAK_MALLOC(24);          int p_line = __LINE__;
    char *q = NULL;
    int q_line;

    leak_insert((void *)0x1234, 7, "first.c", 11, 0);
    leak_insert((void *)0x1234, 99, "second.c", 22, 0);
    block((void *)0x1234, 7, 11, "first.c");
    leak_insert((void *)0x5678, 1, "old.c", 1, 0);
    leak_insert((void *)0x5678, 2, "new.c", 2, 1);
    block((void *)0x5678, 2, 2, "new.c");
#if UINTPTR_MAX > 0xffffffffu
    leak_insert((void *)(uintptr_t)0xfedcba9876543210u, 5, "wide.c", 3, 0);
    block((void *)(uintptr_t)0xfedcba9876543210u, 5, 3, "wide.c");
    leak_insert((void *)0x9abc, (size_t)5000000000u, "huge.c", 4, 0);
    block((void *)0x9abc, (size_t)5000000000u, 4, "huge.c");
#endif

    /* Freed behind the tracker's back; an allocator that hands the same
     * address out again must not overwrite the old record. */
    block(p, 24, p_line, __FILE__);
    free(p);
    q = LEAK_MALLOC(24);                q_line = __LINE__;
    if (q != p)
        block(q, 24, q_line, __FILE__);
    note("reused", q == p ? "yes" : "no");
}

/* Recording off from the start: the stores are not even opened. */
static void silent(void)
{
    char *plain = malloc(4);
    char *p = NULL;

    leak_logging = 0;
    p = LEAK_MALLOC(5);
    LEAK_FREE(p);
    p = LEAK_STRDUP("x");
    p = LEAK_REALLOC(p, 50);
    (void)LEAK_CALLOC(2, 2);
    LEAK_FREE(plain);
}

/* A block recorded while logging and freed while not stays reported. */
static void paused(void)
{
    char *p = LEAK_MALLOC(8);           block(p, 8, __LINE__, __FILE__);

    leak_logging = 0;
    LEAK_FREE(p);
    (void)LEAK_MALLOC(9);
}

/* leak_clear deletes the block store; the next record recreates it. */
static void cleared(void)
{
    char *p = LEAK_MALLOC(1);

    note("before-clear", access("memdbm.pag", F_OK) == 0 ? "present" : "absent");
    leak_clear();
    note("after-clear", access("memdbm.dir", F_OK) != 0 &&
                        access("memdbm.pag", F_OK) != 0 ? "removed" : "remaining");
    free(p);
    p = LEAK_MALLOC(2);                 block(p, 2, __LINE__, __FILE__);
}

/* Many records, then the test kills the process with SIGKILL. */
static void killed(void)
{
    enum { kBlocks = 2000 };
    static char *blocks[kBlocks];
    const char *file;
    int i, line;

    for (i = 0; i < kBlocks; ++i)
        blocks[i] = LEAK_MALLOC((size_t)i + 1);
    line = __LINE__ - 1;
    for (i = 0; i < kBlocks; ++i) {
        if (i % 2)
            LEAK_FREE(blocks[i]);
        else
            block(blocks[i], (size_t)i + 1, line, __FILE__);
    }
    blocks[1] = helper_alloc(77, &file, &line);
    block(blocks[1], 77, line, file);
    puts("ready");
    fflush(stdout);
    for (;;)
        pause();
}

/* Records until the store files may grow no further than the given number
 * of KiB. */
static void full_disk(const char *kib)
{
    struct rlimit limit;

    limit.rlim_cur = limit.rlim_max = 1024 * strtoul(kib, NULL, 10);
    signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limit);
    for (;;)
        (void)LEAK_MALLOC(1);
}

/* Kill points inside the store layer. gdbm writes its buckets, directory
 * and header with memcpy into a shared mapping, and the journal is renamed
 * into place (renameat) when it is rewritten. Defining these calls here puts the
 * libraries' calls through them; once armed, the process ends with SIGKILL
 * at the first copy of a given length or at the first rename. */
static volatile size_t kill_at_copy_of; /* kills at a copy this long */
static volatile int kill_at_rename;

static void *copy_bytes(void *to, const void *from, size_t n)
{
    volatile unsigned char *d = to;
    const unsigned char *s = from;
    size_t i;

    if (kill_at_copy_of && n >= kill_at_copy_of)
        raise(SIGKILL);
#if defined(__x86_64__)
    if (d + n <= s || d >= s + n) {
        /* A plain loop here could be turned back into a call of memcpy. */
        __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
        return to;
    }
#endif
    if (d < s || d >= s + n)
        for (i = 0; i < n; ++i)
            d[i] = s[i];
    else
        for (i = n; i-- > 0;)
            d[i] = s[i];
    return to;
}

void *memcpy(void *to, const void *from, size_t n) { return copy_bytes(to, from, n); }
void *memmove(void *to, const void *from, size_t n) { return copy_bytes(to, from, n); }

int renameat(int from_folder, const char *from, int to_folder, const char *to)
{
    if (kill_at_rename)
        raise(SIGKILL);
    return (int)syscall(SYS_renameat, from_folder, from, to_folder, to);
}

/* Each finished call as one write(2), so that the log is exact up to the
 * call in flight when the process is killed:
 *   + <hex address> <size> <line>     a block recorded from this file
 *   - <hex address>                   a block freed */
static void logged(char what, const void *p, size_t size, int line)
{
    char text[80];
    int n = what == '+'
                ? snprintf(text, sizeof text, "+\t%" PRIxPTR "\t%zu\t%d\n",
                           (uintptr_t)p, size, line)
                : snprintf(text, sizeof text, "-\t%" PRIxPTR "\n", (uintptr_t)p);
    if (write(STDOUT_FILENO, text, (size_t)n) != n)
        _exit(3);
}

/* Mallocs, reallocs and frees at random, growing a few thousand blocks, until
 * it is killed. The seed comes after the scenario name. */
static void churn(const char *seed)
{
    enum { kSlots = 1 << 16 };
    static char *live[kSlots];
    size_t count = 0;
    unsigned state = (unsigned)strtoul(seed, NULL, 10) | 1u;

    for (;;) {
        state = state * 1103515245u + 12345u;
        unsigned pick = (state >> 8) % 100, size = 1 + (state >> 20) % 300;
        size_t at = count ? (state >> 4) % count : 0;
        if (count == 0 || (pick < 55 && count < kSlots)) {
            char *p = LEAK_MALLOC(size);    logged('+', p, size, __LINE__);
            live[count++] = p;
        } else if (pick < 85) {
            char *p = live[at];
            LEAK_FREE(p);                   logged('-', p, 0, 0);
            live[at] = live[--count];
        } else {
            char *old = live[at];
            char *p = LEAK_REALLOC(old, size); logged('-', old, 0, 0); logged('+', p, size, __LINE__);
            live[at] = p;
        }
    }
}

/* Records blocks until it is killed at the first memory copy of the given
 * length: the store's directory, which reaches 8 KiB after about 45000
 * records. gdbm writes the directory after the buckets of a split, so the
 * kill leaves new buckets that the old directory does not match. The
 * addresses are made up, so that the store's hashing, and with it every
 * split, is the same in every run. */
static void kill_in_update(const char *length)
{
    uintptr_t i;

    kill_at_copy_of = strtoul(length, NULL, 10);
    for (i = 0;; ++i) {
        void *p = (void *)(0x100000 + 16 * i);
        leak_insert(p, 24, __FILE__, __LINE__, 0); logged('+', p, 24, __LINE__);
    }
}

/* Keeps 100 blocks and churns until the journal is rewritten, and is killed
 * when the new journal is about to replace the old one (or ends, when no
 * rewrite comes). */
static void kill_in_rewrite(void)
{
    int i;
    for (i = 0; i < 100; ++i) {
        char *p = LEAK_MALLOC(8);           logged('+', p, 8, __LINE__);
    }
    kill_at_rename = 1;
    for (i = 0; i < 300000; ++i) /* a rewrite comes long before the end */
        LEAK_FREE(LEAK_MALLOC(16));
}

/* Long enough that the journal is rewritten several times on the way. */
static void long_run(void)
{
    char *kept = LEAK_MALLOC(5);        block(kept, 5, __LINE__, __FILE__);
    long i;
    for (i = 0; i < 400000; ++i)
        LEAK_FREE(LEAK_MALLOC(16));
    kept = LEAK_MALLOC(6);              block(kept, 6, __LINE__, __FILE__);
}

/* Threads that allocate, resize and free at once; each leaves every fourth
 * block live. Addresses freed by one thread are handed to the others at
 * once, which is where records get confused without a lock. */
enum { kThreads = 4, kPerThread = 1500 };
static char *thread_blocks[kThreads][kPerThread];
static int thread_lines[kThreads][kPerThread];

static void *thread_work(void *arg)
{
    char **mine = thread_blocks[(intptr_t)arg];
    int *lines = thread_lines[(intptr_t)arg];
    int i;

    for (i = 0; i < kPerThread; ++i) {
        mine[i] = LEAK_MALLOC(16);      lines[i] = __LINE__;
        if (i % 3 == 1) {
            mine[i] = LEAK_REALLOC(mine[i], 48); lines[i] = __LINE__;
        }
        if (i % 4 != 0) {
            LEAK_FREE(mine[i]);
            mine[i] = NULL;
        }
    }
    return NULL;
}

static void threads(void)
{
    pthread_t ids[kThreads];
    intptr_t t;
    int i;

    for (t = 0; t < kThreads; ++t)
        pthread_create(&ids[t], NULL, thread_work, (void *)t);
    for (t = 0; t < kThreads; ++t)
        pthread_join(ids[t], NULL);
    for (t = 0; t < kThreads; ++t)
        for (i = 0; i < kPerThread; ++i)
            if (thread_blocks[t][i])
                block(thread_blocks[t][i], i % 3 == 1 ? 48 : 16,
                      thread_lines[t][i], __FILE__);
}

/* The child of fork() frees one of the parent's blocks and allocates one of
 * its own; neither changes the parent's records. */
static void forked(void)
{
    char *kept = LEAK_MALLOC(11);       block(kept, 11, __LINE__, __FILE__);
    char *shared = LEAK_MALLOC(12);     block(shared, 12, __LINE__, __FILE__);
    int status = 0;
    pid_t child;

    fflush(stdout);
    child = fork();
    if (child == 0) {
        LEAK_FREE(shared);
        (void)LEAK_MALLOC(13);
        _exit(leak_last_error()->code == LEAK_ERR_FORKED ? 0 : 5);
    }
    waitpid(child, &status, 0);
    note("child", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed");
    printf("note\tchild-pid\t%ld\n", (long)child);
    printf("note\tparent-pid\t%ld\n", (long)getpid());
    kept = LEAK_MALLOC(14);             block(kept, 14, __LINE__, __FILE__);
}

/* Records 15 blocks, then runs this program again through fork and exec as
 * a second tracked process in the same folder, which must record nothing;
 * one more block after the child has ended. */
static void exec_child(void)
{
    int status = 0, i;
    pid_t child;

    for (i = 0; i < 15; ++i) {
        char *p = LEAK_MALLOC(30);      block(p, 30, __LINE__, __FILE__);
    }
    fflush(stdout);
    child = fork();
    if (child == 0) {
        execl("/proc/self/exe", "tracked_program", "three", (char *)NULL);
        _exit(127);
    }
    waitpid(child, &status, 0);
    note("child", WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "ok" : "failed");
    printf("note\tchild-pid\t%ld\n", (long)child);
    printf("note\tparent-pid\t%ld\n", (long)getpid());
    char *last = LEAK_MALLOC(31);       block(last, 31, __LINE__, __FILE__);
}

/* Three blocks and a free, telling nothing (the child of exec-child). */
static void three(void)
{
    int i;
    for (i = 0; i < 3; ++i)
        (void)LEAK_MALLOC(40);
    LEAK_FREE(LEAK_MALLOC(41));
    if (leak_last_error()->code != LEAK_ERR_IN_USE)
        exit(5);
}

/* Starts tracking, then changes folder to the one given, clears the block
 * store and records on, long enough for journal rewrites. Everything must
 * stay in the first folder. */
static void moved(const char *where)
{
    char *p = LEAK_MALLOC(3);
    long i;

    free(p); /* its record goes with the clear below */
    if (chdir(where) != 0)
        _exit(3);
    leak_clear();
    p = LEAK_MALLOC(21);                block(p, 21, __LINE__, __FILE__);
    for (i = 0; i < 150000; ++i)
        LEAK_FREE(LEAK_MALLOC(16));
    p = LEAK_STRDUP("moved");           block(p, 6, __LINE__, __FILE__);
}

/* An exit handler that frees through the tracker, then records until the
 * journal may grow no further than the given number of KiB. Standard output
 * is a file, so the note stays in the buffer until the end. */
static char *freed_at_exit;

static void free_at_exit(void)
{
    LEAK_FREE(freed_at_exit);
    puts("note\thandler\tran");
}

static void exit_handler(const char *kib)
{
    freed_at_exit = LEAK_MALLOC(5);
    atexit(free_at_exit);
    note("before", "failure");
    full_disk(kib);
}

/* Kill points in the start of tracking: the n-th removal, opening of or
 * write to a file (unlinkat, unlink, remove, open, open64, openat, write,
 * pwrite, pwrite64; 0: none) ends the process with SIGKILL before it
 * happens. */
static volatile int file_calls_left;

static void file_call(void)
{
    if (file_calls_left > 0 && --file_calls_left == 0)
        raise(SIGKILL);
}

int unlinkat(int folder, const char *name, int flags)
{
    file_call();
    return (int)syscall(SYS_unlinkat, folder, name, flags);
}

int unlink(const char *name)
{
    file_call();
    return (int)syscall(SYS_unlinkat, AT_FDCWD, name, 0);
}

int remove(const char *name)
{
    file_call();
    if (syscall(SYS_unlinkat, AT_FDCWD, name, 0) == 0)
        return 0;
    return errno == EISDIR ? (int)syscall(SYS_unlinkat, AT_FDCWD, name, AT_REMOVEDIR) : -1;
}

static int open_in(int folder, const char *name, int flags, va_list rest)
{
    mode_t mode = (flags & O_CREAT) ? va_arg(rest, mode_t) : 0;
    file_call();
    return (int)syscall(SYS_openat, folder, name, flags, mode);
}

int openat(int folder, const char *name, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    int fd = open_in(folder, name, flags, rest);
    va_end(rest);
    return fd;
}

int open(const char *name, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    int fd = open_in(AT_FDCWD, name, flags, rest);
    va_end(rest);
    return fd;
}

int open64(const char *name, int flags, ...)
{
    va_list rest;
    va_start(rest, flags);
    int fd = open_in(AT_FDCWD, name, flags, rest);
    va_end(rest);
    return fd;
}

ssize_t write(int fd, const void *data, size_t n)
{
    file_call();
    return (ssize_t)syscall(SYS_write, fd, data, n);
}

ssize_t pwrite(int fd, const void *data, size_t n, off_t at)
{
    file_call();
    return (ssize_t)syscall(SYS_pwrite64, fd, data, n, at);
}

ssize_t pwrite64(int fd, const void *data, size_t n, off_t at)
{
    return pwrite(fd, data, n, at);
}

/* One block, killed at the given file call of the start; tells the block
 * when it was not killed. */
static void kill_in_start(const char *n)
{
    file_calls_left = atoi(n);
    char *p = LEAK_MALLOC(1);           block(p, 1, __LINE__, __FILE__);
}

static void *error_code_elsewhere(void *code)
{
    *(int *)code = leak_last_error()->code;
    return NULL;
}

/* Calls leak_dump in the way named and tells its result and error record:
 *   malloc, calloc, realloc   that allocation fails (the failing_alloc
 *                             library is preloaded) during the call; then a
 *                             second call with the allocator back, a block
 *                             recorded after it, and the record as another
 *                             thread sees it
 *   full                      standard output is /dev/full during the call
 *   folder                    nothing recorded (the folder is unreadable)
 * Notes: result, code, errno, text of the first call. */
static void dump_record(const char *how)
{
    void (*arm)(const char *) = NULL;
    const struct leak_error *e = leak_last_error();
    int allocation = strcmp(how, "full") != 0 && strcmp(how, "folder") != 0;
    int result, saved_out = -1, code = -1;
    char text[32];
    pthread_t other;

    if (strcmp(how, "folder") != 0) {
        char *p = LEAK_MALLOC(5);       block(p, 5, __LINE__, __FILE__);
        char *q = LEAK_STRDUP("x");     block(q, 2, __LINE__, __FILE__);
    }
    fflush(stdout);
    if (allocation) {
        *(void **)&arm = dlsym(RTLD_DEFAULT, "failing_alloc_arm");
        if (!arm)
            exit(4);
        arm(how);
    }
    if (strcmp(how, "full") == 0) {
        saved_out = dup(STDOUT_FILENO);
        dup2(open("/dev/full", O_WRONLY | O_CLOEXEC), STDOUT_FILENO);
    }
    result = leak_dump();
    if (arm)
        arm("");
    if (saved_out >= 0) {
        __fpurge(stdout);
        clearerr(stdout);
        dup2(saved_out, STDOUT_FILENO);
    }
    snprintf(text, sizeof text, "%d", result);
    note("result", text);
    snprintf(text, sizeof text, "%d", e->code);
    note("code", text);
    snprintf(text, sizeof text, "%d", e->sys_errno);
    note("errno", text);
    note("text", e->text);
    if (!allocation)
        return;
    result = leak_dump();
    char *after = LEAK_MALLOC(6);       block(after, 6, __LINE__, __FILE__);
    pthread_create(&other, NULL, error_code_elsewhere, &code);
    pthread_join(other, NULL);
    snprintf(text, sizeof text, "%d %d %d", result, e->code, code);
    note("again", text);
}

static void fifty(void)
{
    int i;
    for (i = 0; i < 50; ++i) {
        char *p = LEAK_MALLOC(9);       block(p, 9, __LINE__, __FILE__);
    }
}

static void one(void)
{
    char *p = LEAK_MALLOC(1);           block(p, 1, __LINE__, __FILE__);
}

static void all_freed(void)
{
    LEAK_FREE(LEAK_MALLOC(3));
}

int main(int argc, char **argv)
{
    static const struct {
        const char *name;
        void (*run)(void);
    } scenarios[] = {
        {"mixed", mixed},           {"failures", failures},
        {"bad-frees", bad_frees},   {"resizes", resizes},
        {"direct", direct_records}, {"silent", silent},
        {"paused", paused},         {"cleared", cleared},
        {"killed", killed},         
        {"one", one},               {"all-freed", all_freed},
        {"kill-in-rewrite", kill_in_rewrite},
        {"long-run", long_run},     {"threads", threads},
        {"forked", forked},         {"fifty", fifty},
        {"exec-child", exec_child}, {"three", three},
    };
    size_t i;

    if (argc == 3 && strcmp(argv[1], "churn") == 0)
        churn(argv[2]);
    if (argc == 3 && strcmp(argv[1], "kill-in-update") == 0)
        kill_in_update(argv[2]);
    if (argc == 3 && strcmp(argv[1], "full-disk") == 0)
        full_disk(argv[2]);
    if (argc == 3 && strcmp(argv[1], "moved") == 0) {
        moved(argv[2]);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "dump") == 0) {
        dump_record(argv[2]);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "exit-handler") == 0)
        exit_handler(argv[2]);
    if (argc == 3 && strcmp(argv[1], "kill-in-start") == 0) {
        kill_in_start(argv[2]);
        return 0;
    }

    for (i = 0; argc == 2 && i < sizeof scenarios / sizeof scenarios[0]; ++i) {
        if (strcmp(argv[1], scenarios[i].name) == 0) {
            scenarios[i].run();
            return 0;
        }
    }
    fprintf(stderr, "usage: tracked_program <scenario>\n");
    return 2;
}
