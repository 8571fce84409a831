/* The journal beside the block store; its format is described in
 * leak_store.h.
 *
 * The tracked process keeps the journal mapped shared and writes records
 * into the mapping: a record is in the kernel's copy of the file the moment
 * it is written, so it survives SIGKILL, and appending costs no system call.
 * The file is extended with posix_fallocate before the mapping reaches its
 * end, so a full disk is an error reported here instead of a SIGBUS later.
 */
#define _GNU_SOURCE
#include "leak_store.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include LEAK_NDBM_HEADER

enum { kMagic = 0x314a4b4c, kHeaderSize = 16, kGrowStep = 1 << 20 };

static const char kJournal[] = "memdbm.jnl";
static const char kJournalNew[] = "memdbm.jnl.new";

static int journal_fd = -1;
static unsigned char *journal_map;
static size_t journal_capacity; /* bytes mapped (and allocated on disk) */
static size_t journal_used;     /* bytes of records */
static size_t journal_rewritten; /* bytes of the last rewrite */

static size_t padded(size_t length) { return (length + 7) & ~(size_t)7; }

static uint32_t fnv1a(uint32_t sum, const void *data, size_t length)
{
    const unsigned char *p = data;
    for (size_t i = 0; i < length; ++i)
        sum = (sum ^ p[i]) * 16777619u;
    return sum;
}

static uint32_t record_sum(char op, uint32_t length, const void *payload,
                           size_t length1, const void *payload2)
{
    uint32_t sum = fnv1a(2166136261u, &op, 1);
    sum = fnv1a(sum, &length, sizeof length);
    sum = fnv1a(sum, payload, length1);
    return fnv1a(sum, payload2, length - length1);
}

static void journal_fail(const char *file)
{
    leak_fail(file, strerror(errno));
}

/* The 16-byte header of a record, magic included. */
static void make_header(unsigned char header[kHeaderSize], char op,
                        const void *payload, size_t length,
                        const void *payload2, size_t length2)
{
    uint32_t magic = kMagic, total = (uint32_t)(length + length2);
    uint32_t sum = record_sum(op, total, payload, length, payload2);

    memcpy(header, &magic, 4);
    memset(header + 4, 0, 4);
    header[4] = (unsigned char)op;
    memcpy(header + 8, &total, 4);
    memcpy(header + 12, &sum, 4);
}

static void copy(unsigned char *out, const void *data, size_t length)
{
    if (length)
        memcpy(out, data, length);
}

/* Maps fd with room for at least need bytes. */
static void map_journal(int fd, size_t need)
{
    size_t capacity = journal_capacity ? journal_capacity : kGrowStep;
    while (capacity < need)
        capacity += capacity / 2 > kGrowStep ? capacity / 2 : kGrowStep;
    int err = posix_fallocate(fd, 0, (off_t)capacity);
    if (err) {
        errno = err;
        journal_fail(kJournal);
    }
    void *map = mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        journal_fail(kJournal);
    if (journal_map)
        munmap(journal_map, journal_capacity);
    journal_map = map;
    journal_capacity = capacity;
}

void leak_journal_add(char op, const void *payload, size_t length,
                      const void *payload2, size_t length2)
{
    unsigned char header[kHeaderSize];
    size_t size = kHeaderSize + padded(length + length2);
    unsigned char *out;

    /* Room for this record and the zero header that ends the journal. */
    if (journal_used + size + kHeaderSize > journal_capacity)
        map_journal(journal_fd, journal_used + size + kHeaderSize);
    out = journal_map + journal_used;
    make_header(header, op, payload, length, payload2, length2);
    /* Everything but the magic first; the mapping past the last record is
     * zero, so a record cut short by a kill reads as the end. */
    copy(out + 4, header + 4, kHeaderSize - 4);
    copy(out + kHeaderSize, payload, length);
    copy(out + kHeaderSize + length, payload2, length2);
    __atomic_store_n((uint32_t *)(void *)out, (uint32_t)kMagic, __ATOMIC_RELEASE);
    journal_used += size;
}

int leak_journal_wants_rewrite(void)
{
    return journal_used > 4 * journal_rewritten + 4 * (size_t)kGrowStep;
}

void leak_journal_close(void)
{
    if (journal_map)
        munmap(journal_map, journal_capacity);
    if (journal_fd >= 0)
        close(journal_fd);
    journal_map = NULL;
    journal_fd = -1;
    journal_capacity = journal_used = journal_rewritten = 0;
}

/* Buffered writing of the new journal through write(2). */
struct writer {
    int fd;
    size_t used, total;
    unsigned char buffer[1 << 16];
};

static void flush_writer(struct writer *w)
{
    size_t done = 0;
    while (done < w->used) {
        ssize_t n = write(w->fd, w->buffer + done, w->used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            journal_fail(kJournalNew);
        done += (size_t)n;
    }
    w->used = 0;
}

static void append(struct writer *w, const void *data, size_t length)
{
    const unsigned char *p = data;
    while (length) {
        size_t n = sizeof w->buffer - w->used;
        if (n > length)
            n = length;
        if (p) {
            memcpy(w->buffer + w->used, p, n);
            p += n;
        } else {
            memset(w->buffer + w->used, 0, n);
        }
        w->used += n;
        w->total += n;
        length -= n;
        if (w->used == sizeof w->buffer)
            flush_writer(w);
    }
}

static void put(struct writer *w, char op, const void *payload, size_t length,
                const void *payload2, size_t length2)
{
    unsigned char header[kHeaderSize];

    make_header(header, op, payload, length, payload2, length2);
    append(w, header, kHeaderSize);
    append(w, payload, length);
    append(w, payload2, length2);
    append(w, NULL, padded(length + length2) - (length + length2));
}

/* Every record of a store, keys and values as the journal holds them. */
static void put_store(struct writer *w, DBM *db, int file_names)
{
    for (datum key = dbm_firstkey(db); key.dptr; key = dbm_nextkey(db)) {
        datum value = dbm_fetch(db, key);
        if (!value.dptr)
            continue;
        if (file_names && value.dsize == 4)
            put(w, 'F', value.dptr, 4, key.dptr, (size_t)key.dsize);
        else if (!file_names && key.dsize == (int)sizeof(uintptr_t))
            put(w, 'I', key.dptr, (size_t)key.dsize, value.dptr, (size_t)value.dsize);
    }
}

void leak_journal_rewrite(int folder, uint64_t run, void *filedbm, void *memdbm)
{
    static struct writer w;
    uint32_t header[4] = {2, sizeof(uintptr_t), 0, 0};

    memcpy(header + 2, &run, sizeof run);
    w.used = w.total = 0;
    w.fd = openat(folder, kJournalNew, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (w.fd < 0)
        journal_fail(kJournalNew);
    put(&w, 'H', header, sizeof header, NULL, 0);
    put_store(&w, filedbm, 1);
    if (memdbm)
        put_store(&w, memdbm, 0);
    flush_writer(&w);
    size_t total = w.total;
    if (journal_map)
        munmap(journal_map, journal_capacity);
    journal_map = NULL;
    journal_capacity = 0;
    map_journal(w.fd, total + kHeaderSize);
    if (renameat(folder, kJournalNew, folder, kJournal) != 0)
        journal_fail(kJournal);
    if (journal_fd >= 0)
        close(journal_fd);
    journal_fd = w.fd;
    journal_used = journal_rewritten = total;
}

static void unusable(struct leak_journal_result *result, const char *cause)
{
    result->usable = 0;
    snprintf(result->cause, sizeof result->cause, "%s", cause);
}

void leak_journal_read(int folder, leak_journal_visitor visit,
                       void *context, struct leak_journal_result *result)
{
    struct stat st;
    int fd = openat(folder, kJournal, O_RDONLY | O_CLOEXEC);

    memset(result, 0, sizeof *result);
    if (fd < 0) {
        result->found = errno != ENOENT;
        unusable(result, strerror(errno));
        return;
    }
    result->found = 1;
    result->usable = 1;
    if (fstat(fd, &st) != 0 || st.st_size < kHeaderSize) {
        unusable(result, st.st_size < kHeaderSize ? "damaged: shorter than a journal header"
                                                    : strerror(errno));
        close(fd);
        return;
    }
    size_t size = (size_t)st.st_size;
    const unsigned char *map = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) {
        unusable(result, strerror(errno));
        return;
    }
    for (size_t at = 0; at + kHeaderSize <= size;) {
        uint32_t magic, length, sum;
        memcpy(&magic, map + at, 4);
        memcpy(&length, map + at + 8, 4);
        memcpy(&sum, map + at + 12, 4);
        if (magic == 0 && at > 0)
            break; /* the end, or a record the process did not finish */
        const unsigned char *payload = map + at + kHeaderSize;
        char op = (char)map[at + 4];
        if (magic != kMagic || length > size - at - kHeaderSize ||
            sum != record_sum(op, length, payload, length, NULL) ||
            (at == 0) != (op == 'H')) {
            char cause[64] = "damaged: no journal header";
            if (at > 0)
                snprintf(cause, sizeof cause, "damaged at byte %zu", at);
            unusable(result, cause);
            break;
        }
        visit(context, op, payload, length);
        at += kHeaderSize + padded(length);
        if (at + kHeaderSize > size) {
            char cause[80];
            snprintf(cause, sizeof cause, "damaged: it lost its tail after byte %zu", at);
            unusable(result, cause);
        }
    }
    munmap((void *)map, size);
}
