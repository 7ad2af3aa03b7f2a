#pragma once

// Two-level segregated-fit allocator: constant-time malloc and free over
// caller-supplied memory regions. Blocks are aligned to 8 bytes, carry 8 bytes
// of header, are at least 24 bytes long, and requests must be below 2^32 bytes.

#include <cstddef>

typedef void* tlsf_t;
typedef void* pool_t;

//! Bytes of the control structure tlsf_create_with_pool places at the start of its region.
size_t tlsf_size();
//! Bookkeeping bytes of one pool.
size_t tlsf_pool_overhead();

//! Places the control structure at mem and makes the rest of the region the first pool.
tlsf_t tlsf_create_with_pool(void* mem, size_t bytes);
//! The first pool of an instance made by tlsf_create_with_pool.
pool_t tlsf_get_pool(tlsf_t tlsf);
//! Adds a further pool; null (and a message on standard error) when mem is
//! misaligned or bytes is out of range.
pool_t tlsf_add_pool(tlsf_t tlsf, void* mem, size_t bytes);
//! Whether tlsf_add_pool would accept the region; touches neither it nor any
//! instance, so a caller can tell a refused region from a pool.
bool tlsf_pool_fits(const void* mem, size_t bytes);

//! A block of at least bytes bytes, or null for 0, for 2^32 or more, or when no free block fits.
void* tlsf_malloc(tlsf_t tlsf, size_t bytes);
//! Returns a block and merges it with its free neighbours; null is ignored.
void tlsf_free(tlsf_t tlsf, void* ptr);
//! Usable bytes of an allocated block.
size_t tlsf_block_size(void* ptr);

//! Visits every block of a pool in address order.
typedef void (*tlsf_walker)(void* ptr, size_t size, int used, void* user);
void tlsf_walk_pool(pool_t pool, tlsf_walker walker, void* user);
