// The stand-ins' heap: every block lies below 4 GiB, so that a 32-bit word can hand it to a
// program (a BSTR, a window record a handle names, a buffer a function fills). Thread-safe;
// never calls back into a program.
#pragma once
#include <cstddef>
#include <cstdint>

#define WINCORE_API __attribute__((visibility("default")))

// A zero-filled block of `bytes` bytes, 16-byte aligned; null when no low memory is left.
WINCORE_API void* wincore_alloc(size_t bytes);
// Takes null too. The block must come from wincore_alloc.
WINCORE_API void wincore_free(void* block);
// Whole pages below 4 GiB with the given mmap protection (PROT_* flags), or null.
WINCORE_API void* wincore_map_low(size_t bytes, int protection);
// The 32-bit word of a low pointer, and back.
inline uint32_t wincore_word(const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
template <class T>
inline T* wincore_ptr(uint32_t w) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(w));
}
