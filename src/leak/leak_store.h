/* The record operations of the leak tracker. A block is keyed by its address
 * held in an integer of pointer width, whose bytes are the record key; the
 * callers pass that integer by reference, so a released block's address
 * travels as key bytes and never again as a pointer. */
#ifndef LEAK_STORE_H
#define LEAK_STORE_H

#include <stddef.h>
#include <stdint.h>

/* Records a block; replace 0 keeps an existing record for addr unchanged.
 * Ends the process with status 1 when a store cannot be opened or written. */
void leak_store_insert(const uintptr_t *addr, size_t size, const char *file,
                       int line, int replace);

/* Removes addr's record, or writes the unrecorded-free message to stderr. */
void leak_store_delete(const uintptr_t *addr, const char *file, int line);

#endif
