/* The report: the recorded blocks as a table on standard output.
 *
 * The journal, when there is a sound one, says exactly which blocks are
 * live: it is replayed into a table, and the block store is walked and
 * checked against it. Blocks print in the store's own order, then those the
 * store could not give. Without a sound journal the store alone is listed.
 * Whatever was damaged is said on standard error and makes the result -1.
 */
#include "leak/leak.h"
#include "leak_store.h"

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include LEAK_NDBM_HEADER

/* The live blocks of the journal: open addressing over address keys. */
struct slot {
    uintptr_t key;
    unsigned char value[kLeakValueSize];
    unsigned char state; /* 0 empty, 1 live, 2 deleted */
    unsigned char listed;
};

struct table {
    struct slot *slots;
    size_t mask, filled; /* filled counts live and deleted slots */
};

static size_t slot_of(const struct table *t, uintptr_t key)
{
    return (size_t)(((uint64_t)key * 0x9e3779b97f4a7c15u) >> 17) & t->mask;
}

static struct slot *find(const struct table *t, uintptr_t key)
{
    if (!t->slots)
        return NULL;
    for (size_t i = slot_of(t, key);; i = (i + 1) & t->mask) {
        struct slot *s = &t->slots[i];
        if (s->state == 0)
            return NULL;
        if (s->state == 1 && s->key == key)
            return s;
    }
}

/* Doubles the table; -1 when the memory cannot be had (t is unchanged). */
static int grow(struct table *t)
{
    struct table bigger = {NULL, t->slots ? 2 * t->mask + 1 : 1023, 0};

    bigger.slots = calloc(bigger.mask + 1, sizeof *bigger.slots);
    if (!bigger.slots)
        return -1;
    for (size_t i = 0; t->slots && i <= t->mask; ++i) {
        if (t->slots[i].state != 1)
            continue;
        size_t j = slot_of(&bigger, t->slots[i].key);
        while (bigger.slots[j].state)
            j = (j + 1) & bigger.mask;
        bigger.slots[j] = t->slots[i];
        ++bigger.filled;
    }
    free(t->slots);
    *t = bigger;
    return 0;
}

/* The live slot of key, made (empty-valued) when there is none; null when
 * the table cannot grow. */
static struct slot *put(struct table *t, uintptr_t key, int *made)
{
    struct slot *s = find(t, key);

    *made = !s;
    if (s)
        return s;
    if ((!t->slots || 2 * (t->filled + 1) > t->mask + 1) && grow(t) != 0)
        return NULL;
    size_t i = slot_of(t, key);
    while (t->slots[i].state == 1)
        i = (i + 1) & t->mask;
    s = &t->slots[i];
    if (s->state == 0)
        ++t->filled;
    s->key = key;
    s->state = 1;
    return s;
}

struct replay {
    struct table blocks;
    char **names;
    size_t name_count;
    int wrong_width;
    uint64_t run;         /* the run of the header, 0 when it has none */
    int in_flight;        /* the last record concerns a block */
    uintptr_t in_flight_key; /* which one: its store update may be unfinished */
    int out_of_memory;    /* an allocation failed: the replay stopped */
};

static void add_name(struct replay *r, const unsigned char *payload, uint32_t length)
{
    int32_t number;

    if (length < 5 || payload[length - 1] != '\0')
        return;
    memcpy(&number, payload, 4);
    if (number < 0)
        return;
    if ((size_t)number >= r->name_count) {
        size_t count = 2 * (size_t)number + 8;
        char **names = realloc(r->names, count * sizeof *names);
        if (!names) {
            r->out_of_memory = 1;
            return;
        }
        memset(names + r->name_count, 0, (count - r->name_count) * sizeof *names);
        r->names = names;
        r->name_count = count;
    }
    free(r->names[number]);
    r->names[number] = strdup((const char *)payload + 4);
    r->out_of_memory |= !r->names[number];
}

static void replay_record(void *context, char op, const unsigned char *payload,
                          uint32_t length)
{
    struct replay *r = context;
    uint32_t header[2];
    uintptr_t key;
    int made;

    if (r->out_of_memory)
        return;
    r->in_flight = 0;
    if (op == 'H' && length >= sizeof header) {
        memcpy(header, payload, sizeof header);
        r->wrong_width = header[1] != sizeof key;
        if (header[0] == 2 && length == sizeof header + sizeof r->run)
            memcpy(&r->run, payload + sizeof header, sizeof r->run);
        return;
    }
    if (op == 'F') {
        add_name(r, payload, length);
        return;
    }
    if (length < sizeof key)
        return;
    memcpy(&key, payload, sizeof key);
    r->in_flight = 1;
    r->in_flight_key = key;
    if (op == 'D') {
        struct slot *s = find(&r->blocks, key);
        if (s)
            s->state = 2;
    } else if (length == sizeof key + kLeakValueSize) {
        struct slot *s = put(&r->blocks, key, &made);
        if (!s)
            r->out_of_memory = 1;
        else if (made || op == 'R')
            memcpy(s->value, payload + sizeof key, kLeakValueSize);
    }
}

struct report {
    DBM *files;
    struct replay *journal; /* null when there is no sound journal */
    long long printed;
    int write_error;         /* errno of the first failed write, or 0 */
};

/* The name stored for a file number in the file-name store, or "???". The
 * text belongs to the store and stays valid until its next operation. */
static const char *int2file(DBM *files, int32_t number)
{
    datum key, value;
    int32_t stored;

    for (key = files ? dbm_firstkey(files) : (datum){NULL, 0}; key.dptr;
         key = dbm_nextkey(files)) {
        value = dbm_fetch(files, key);
        if (!value.dptr) {
            leak_say(0, 0, "dbm_fetch: %s", leak_dbm_cause(files, NULL));
            continue;
        }
        /* Only NUL-terminated names can be printed safely. */
        if (value.dsize != (int)sizeof stored || key.dsize < 1 ||
            key.dptr[key.dsize - 1] != '\0')
            continue;
        memcpy(&stored, value.dptr, sizeof stored);
        if (stored == number)
            return key.dptr;
    }
    return "???";
}

static void print_row(struct report *r, uintptr_t address,
                      const unsigned char value[kLeakValueSize])
{
    uint64_t size;
    int32_t number, line;
    const char *name = NULL;

    memcpy(&size, value, 8);
    memcpy(&number, value + 8, 4);
    memcpy(&line, value + 12, 4);
    if (r->journal && number >= 0 && (size_t)number < r->journal->name_count)
        name = r->journal->names[number];
    if (!name)
        name = int2file(r->files, number);
    if (r->printed++ == 0 &&
        fputs("Nonfreed blocks:\n"
              "Address \tSize\tLine\tFile\n"
              "------------------------------------\n",
              stdout) == EOF && !r->write_error)
        r->write_error = errno;
    if (printf("%08" PRIxPTR "\t%" PRIu64 "\t%" PRId32 "\t%s\n", address, size,
               line, name) < 0 && !r->write_error)
        r->write_error = errno;
}

/* What the walk of the block store found. */
struct walk {
    long long unread;  /* in the journal, not given by the store */
    long long other;   /* in the store but not in the journal, or different */
    long long journal_live; /* blocks live by the journal */
    int failed;        /* the store could not be opened or walked to its end */
};

static int outside_flight(const struct replay *j, uintptr_t key)
{
    return !j->in_flight || j->in_flight_key != key;
}

static void walk_store(struct report *r, DBM *blocks, struct walk *w)
{
    struct replay *j = r->journal;
    datum key, value;
    uintptr_t address;

    dbm_clearerr(blocks);
    for (key = dbm_firstkey(blocks); key.dptr; key = dbm_nextkey(blocks)) {
        value = dbm_fetch(blocks, key);
        if (!value.dptr) {
            leak_say(0, 0, "dbm_fetch: %s", leak_dbm_cause(blocks, NULL));
            dbm_clearerr(blocks);
            w->failed = 1;
            continue;
        }
        /* Records of another shape were not written by this unit. */
        if (key.dsize != (int)sizeof address || value.dsize != kLeakValueSize)
            continue;
        memcpy(&address, key.dptr, sizeof address);
        struct slot *s = j ? find(&j->blocks, address) : NULL;
        if (s) {
            s->listed = 1;
            if (memcmp(s->value, value.dptr, kLeakValueSize) != 0 &&
                outside_flight(j, address))
                ++w->other;
        } else if (j && outside_flight(j, address)) {
            ++w->other;
        }
        print_row(r, address, s ? s->value : (const unsigned char *)value.dptr);
    }
    if (dbm_error(blocks)) {
        leak_say(0, 0, "dbm_nextkey: %s", leak_dbm_cause(blocks, NULL));
        w->failed = 1;
    }
}

/* The journal's blocks the store did not give. */
static void list_unread(struct report *r, struct walk *w)
{
    struct table *t = &r->journal->blocks;

    for (size_t i = 0; t->slots && i <= t->mask; ++i) {
        struct slot *s = &t->slots[i];
        if (s->state != 1)
            continue;
        ++w->journal_live;
        if (s->listed)
            continue;
        if (outside_flight(r->journal, s->key))
            ++w->unread;
        print_row(r, s->key, s->value);
    }
}

static void free_replay(struct replay *j)
{
    for (size_t i = 0; i < j->name_count; ++i)
        free(j->names[i]);
    free(j->names);
    free(j->blocks.slots);
}

/* Which run a store belongs to, by its run record and the lock file's. */
enum store_run { kAbsent, kThisRun, kOtherRun, kRunUnreadable };

static enum store_run store_run(void *db, uint64_t run)
{
    uint64_t stored;
    int found;

    if (!db)
        return kAbsent;
    found = leak_store_run(db, &stored);
    if (found < 0)
        return kRunUnreadable;
    /* A store without the record was made by this run's start, or before
     * runs had numbers; an earlier run's store always has its number. */
    return !run || !found || stored == run ? kThisRun : kOtherRun;
}

int leak_dump(void)
{
    struct replay journal = {{NULL, 0, 0}, NULL, 0, 0, 0, 0, 0, 0};
    struct leak_journal_result read;
    struct report r = {NULL, NULL, 0, 0};
    struct walk w = {0, 0, 0, 0};
    struct leak_view view;
    enum store_run blocks;
    int whole, journal_other, damage;

    leak_lock();
    leak_error_clear();
    leak_store_view(&view);
    if (view.folder.fd < 0 || view.lock_error || view.owner || !view.has_records) {
        if (view.folder.fd < 0)
            leak_say(LEAK_ERR_FOLDER, errno, "leak_dump: cannot open the working directory");
        else if (view.lock_error)
            leak_say(LEAK_ERR_LOCK, view.lock_error, "memdbm.lock: cannot read the run number");
        else if (view.owner)
            leak_say(LEAK_ERR_IN_USE, 0,
                     "memdbm: the stores are in use by process %ld; run the report when it has ended",
                     view.owner);
        else
            leak_say(LEAK_ERR_NO_STORE, 0,
                     "memdbm: no block store in the folder %s: no tracked program has recorded there",
                     view.folder.path);
        leak_store_unview(&view);
        leak_unlock();
        return -1;
    }
    if (store_run(view.files, view.run) == kThisRun)
        r.files = view.files;
    blocks = store_run(view.blocks, view.run);
    leak_journal_read(view.folder.fd, replay_record, &journal, &read);
    if (journal.out_of_memory) {
        leak_say(LEAK_ERR_NOMEM, ENOMEM, "memdbm.jnl: cannot replay the journal");
        free_replay(&journal);
        leak_store_unview(&view);
        leak_unlock();
        return -1;
    }
    if (read.usable && journal.wrong_width) {
        read.usable = 0;
        snprintf(read.cause, sizeof read.cause, "written for addresses of another width");
    }
    journal_other = read.usable && view.run && journal.run != view.run;
    if (read.usable && !journal_other)
        r.journal = &journal;

    /* With this run's journal every block is known; the store is only
     * checked against it. Without, the store of this run is listed. */
    if (r.journal ? blocks != kAbsent && blocks != kOtherRun : blocks == kThisRun)
        walk_store(&r, view.blocks, &w);
    if (r.journal)
        list_unread(&r, &w);
    w.failed |= view.blocks_failed;
    if (r.journal)
        whole = !w.other;
    else if (blocks == kThisRun)
        whole = !w.failed;
    else /* no block store of this run; the journal says whether it had one */
        whole = !view.blocks_failed && blocks != kRunUnreadable &&
                !(read.found && !read.usable);

    /* Each finding is said; when the report is not whole the first of them
     * is the error record's cause. */
    damage = whole ? 0 : LEAK_ERR_DAMAGED;
    if (journal_other)
        leak_say(damage, 0, "memdbm.jnl: the journal was written by another run than the folder's last one; it is not used");
    if (read.found && !read.usable)
        leak_say(damage, 0, "memdbm.jnl: the journal cannot be used (%s); the report lists the block store as it is",
                 read.cause);
    if (!r.journal && blocks == kOtherRun)
        leak_say(damage, 0, "memdbm: the block store was left by another run than the folder's last one; its blocks are not listed");
    if (!r.journal && blocks == kRunUnreadable)
        leak_say(damage, 0, "memdbm: the block store is damaged: the run that wrote it cannot be read, so its blocks are not listed (no usable journal)");
    if (r.journal && (w.failed || w.unread))
        leak_say(damage, 0,
                 "memdbm: the block store is damaged: %lld of the %lld recorded blocks could not be read from it; the report was repaired from the journal memdbm.jnl, which holds all of them",
                 w.unread, w.journal_live);
    if (r.journal && w.other)
        leak_say(damage, 0,
                 "memdbm: the block store is damaged: %lld of its records do not match the journal memdbm.jnl; the journal's blocks are listed, and those only the store has as well",
                 w.other);
    if (!r.journal && (blocks == kThisRun || view.blocks_failed) && w.failed)
        leak_say(damage, 0,
                 "memdbm: the block store is damaged: %lld blocks could be read; how many more were recorded is unknown (no usable journal)",
                 r.printed);

    if (fflush(stdout) != 0 && !r.write_error)
        r.write_error = errno;
    if (r.write_error)
        leak_say(LEAK_ERR_WRITE, r.write_error, "leak_dump: cannot write the report");
    free_replay(&journal);
    leak_store_unview(&view);
    leak_unlock();
    return !whole || r.write_error ? -1 : (int)(r.printed > INT_MAX ? INT_MAX : r.printed);
}
