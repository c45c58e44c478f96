// Memory that a cell may point to. The 32-bit programs keep 32-bit addresses in their cells
// inside an x86-64 process, so everything a cell can hold the address of (the work areas, the
// engine thread's native stack with its frames and jump buffers, streams and every other
// record a cell names) comes from here and lies below 4 GiB. In the 64-bit programs the same
// calls place memory anywhere.
//
// Memory handed to outside libraries through the API layer (argument blocks, jump stubs)
// comes from here too, so that the 32-bit words those libraries are given can address it.
#pragma once
#include <cstddef>
#include <cstdint>

// Zero-filled pages of `bytes` bytes followed by one inaccessible guard page, so that an
// unchecked overrun faults instead of corrupting a neighbour. Null on failure, with the
// system's text for the reason in *why; sizes that cannot be placed low fail the same way.
void* plat_alloc_guarded(uint64_t bytes, const char** why);
void plat_free_guarded(void* p, uint64_t bytes);
// Gives back the whole pages inside [from, to) of memory from plat_alloc_guarded: they stay
// mapped and read as zero again, as if never touched, and hold no memory until written. The
// pages given back are [*lo, *hi) (both `to` when the range holds no whole page); the bytes
// outside them keep their contents.
void plat_discard_pages(char* from, char* to, char** lo, char** hi);

// A native stack of `bytes` bytes with an inaccessible guard page below it; answers its
// lowest usable address, or null (and *why).
void* plat_alloc_stack(uint64_t bytes, const char** why);
void plat_free_stack(void* low, uint64_t bytes);

// Pages where a large range is built before it takes the place of part of an area from
// plat_alloc_guarded: zero-filled, placed anywhere (nothing may point into them), at the same
// offset from a large-page boundary as `destination`, and backed by large pages where the
// system has them, so writing the range whole costs a few faults instead of one per page.
// Null when no memory can be had. plat_free_staging takes null too.
void* plat_alloc_staging(uint64_t bytes, const void* destination);
void plat_free_staging(void* p, uint64_t bytes);
// Puts the staged pages [from, from + bytes) in the place of [to, to + bytes), which lies in
// memory from plat_alloc_guarded (both page-aligned): the pages move, nothing is copied, and
// the staging is used up. False, with both ranges unchanged, when the system refuses; the
// caller then copies. The moved pages keep the large-page hint.
bool plat_move_pages(void* to, void* from, uint64_t bytes);

// A zero-filled object of `bytes` bytes (16-byte aligned), carved from low arenas with a
// free list per size class; large objects get pages of their own. Null when no memory can be
// placed. plat_low_free takes null too.
void* plat_low_alloc(size_t bytes);
void plat_low_free(void* p);

// Readable, writable and executable zero-filled pages of `bytes` bytes (rounded up to whole
// pages): code that must be reachable through a 32-bit address. Null on failure.
void* plat_alloc_low_code(uint64_t bytes);

// Bytes handed out by plat_low_alloc and not yet freed (the classes' rounded sizes), so that
// tests can find leaks that happen inside the arenas, where the sanitizers do not look.
uint64_t plat_low_bytes_in_use();

// The highest address (exclusive) that memory from here may reach: 4 GiB less a margin in the
// 32-bit programs, UINT64_MAX in the 64-bit ones.
uint64_t plat_low_ceiling();
