/* The leak tracker's records: two ndbm stores in the working directory.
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
 * and dbm_delete return. The records are therefore in the kernel's copy of
 * the files at once and survive the end of the process however it comes,
 * SIGKILL included, with no close or sync here. They are not forced to the
 * disk: a crash of the whole machine may lose the latest updates, which is
 * the price of keeping an update at a few microseconds (an fsync per update
 * costs about a millisecond).
 *
 * gdbm keeps a store named N in exactly two files, N.dir and N.pag; the
 * clearing functions remove those.
 */
#include "leak/leak.h"
#include "leak_store.h"

#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include LEAK_NDBM_HEADER

enum { kRecordSize = 16 };

static DBM *memdbm;
static DBM *filedbm;
static int nextfile = -1;
static int dbms_zapped;

/* dbm_open takes a writable name. */
static char memdbm_name[] = "memdbm";
static char filedbm_name[] = "filedbm";

/* Opens the store unless it is open; a failure ends the process. */
static void opendbmfile(DBM **handle, char *name)
{
    if (*handle)
        return;
    *handle = dbm_open(name, O_RDWR | O_CREAT, 0600);
    if (!*handle) {
        perror("dbm_open");
        exit(1);
    }
}

static void remove_store(DBM **handle, const char *dir_file,
                         const char *pag_file)
{
    if (*handle)
        dbm_close(*handle);
    *handle = NULL;
    remove(dir_file);
    remove(pag_file);
}

void leak_clear(void)
{
    remove_store(&memdbm, "memdbm.dir", "memdbm.pag");
}

static void leak_fclear(void)
{
    remove_store(&filedbm, "filedbm.dir", "filedbm.pag");
}

/* The first recorded call of a process deletes the previous run's stores. */
static void wipe_on_first_use(void)
{
    if (dbms_zapped)
        return;
    leak_clear();
    leak_fclear();
    dbms_zapped = 1;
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

/* The number of a file name, handed out on first sight. Needs filedbm open. */
static int32_t file2int(const char *name)
{
    datum key, value;
    int32_t number;

    key.dptr = (char *)name;
    key.dsize = (int)strlen(name) + 1;
    value = dbm_fetch(filedbm, key);
    if (value.dptr && value.dsize == (int)sizeof number) {
        memcpy(&number, value.dptr, sizeof number);
        return number;
    }
    number = ++nextfile;
    value.dptr = (char *)&number;
    value.dsize = sizeof number;
    if (dbm_store(filedbm, key, value, DBM_INSERT) < 0) {
        perror("dbm_store");
        exit(1);
    }
    return number;
}

/* The name stored for a file number, or "???". The text belongs to the
 * store and stays valid until its next operation. */
static const char *int2file(int32_t number)
{
    datum key, value;
    int32_t stored;

    for (key = dbm_firstkey(filedbm); key.dptr; key = dbm_nextkey(filedbm)) {
        value = dbm_fetch(filedbm, key);
        if (!value.dptr) {
            perror("dbm_fetch");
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

void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace)
{
    unsigned char record[kRecordSize];
    uint64_t size64 = size;
    int32_t number, line32 = line;
    datum value;

    wipe_on_first_use();
    opendbmfile(&filedbm, filedbm_name);
    opendbmfile(&memdbm, memdbm_name);
    number = file2int(file);
    memcpy(record, &size64, 8);
    memcpy(record + 8, &number, 4);
    memcpy(record + 12, &line32, 4);
    value.dptr = (char *)record;
    value.dsize = kRecordSize;
    /* Insert-only finding the key present returns 1 and keeps the old
     * record, which is what an insert-only caller wants. */
    if (dbm_store(memdbm, address_key(addr), value,
                  replace ? DBM_REPLACE : DBM_INSERT) < 0) {
        perror("dbm_store");
        exit(1);
    }
}

void leak_store_delete(const uintptr_t *addr, const char *file, int line)
{
    wipe_on_first_use();
    opendbmfile(&memdbm, memdbm_name);
    if (dbm_delete(memdbm, address_key(addr)) == -1)
        fprintf(stderr,
                "free unmalloced pointer 0x%" PRIxPTR " from \"%s\", line %d\n",
                *addr, file, line);
}

void leak_insert(const void *addr, size_t size, const char *file, int line,
                 int replace)
{
    uintptr_t key = (uintptr_t)addr;
    leak_store_insert(&key, size, file, line, replace);
}

void leak_delete(const void *addr, const char *file, int line)
{
    uintptr_t key = (uintptr_t)addr;
    leak_store_delete(&key, file, line);
}

void leak_dump(void)
{
    datum key, value;
    uintptr_t address;
    uint64_t size;
    int32_t number, line;
    int printed = 0;

    opendbmfile(&filedbm, filedbm_name);
    opendbmfile(&memdbm, memdbm_name);
    for (key = dbm_firstkey(memdbm); key.dptr; key = dbm_nextkey(memdbm)) {
        value = dbm_fetch(memdbm, key);
        if (!value.dptr) {
            perror("dbm_fetch");
            continue;
        }
        /* Records of another shape were not written by this unit. */
        if (key.dsize != (int)sizeof address || value.dsize != kRecordSize)
            continue;
        if (!printed) {
            fputs("Nonfreed blocks:\n"
                  "Address \tSize\tLine\tFile\n"
                  "------------------------------------\n",
                  stdout);
            printed = 1;
        }
        memcpy(&address, key.dptr, sizeof address);
        memcpy(&size, value.dptr, 8);
        memcpy(&number, value.dptr + 8, 4);
        memcpy(&line, value.dptr + 12, 4);
        printf("%08" PRIxPTR "\t%" PRIu64 "\t%" PRId32 "\t%s\n", address, size,
               line, int2file(number));
    }
}
