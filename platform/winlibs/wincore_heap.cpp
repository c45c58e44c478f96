// The low heap: size classes of powers of two from 32 bytes to 64 KiB carved from 1 MiB
// arenas, each class with its free list; larger blocks get pages of their own. Every block
// has a 16-byte header holding its class, or for a large block the byte count of its pages.
// MAP_32BIT places mappings between 1 and 2 GiB: ample for what the stand-ins hand out.
#include "wincore_heap.h"

#include <pthread.h>
#include <sys/mman.h>

#include <cstring>

namespace {

constexpr unsigned kMinClass = 5;
constexpr unsigned kMaxClass = 16;
constexpr size_t kArenaBytes = size_t{1} << 20;
constexpr size_t kHeader = 16;
constexpr uint64_t kLarge = uint64_t{1} << 63;

struct free_block {
  free_block* next;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
free_block* free_lists[kMaxClass + 1];
char* arena_next = nullptr;
char* arena_end = nullptr;

size_t page_round(size_t bytes) { return (bytes + 4095) & ~size_t{4095}; }

unsigned class_of(size_t total) {
  unsigned c = kMinClass;
  while ((size_t{1} << c) < total) c++;
  return c;
}

}  // namespace

void* wincore_map_low(size_t bytes, int protection) {
  if (bytes == 0 || bytes > (size_t{1} << 30)) return nullptr;
  void* p = mmap(nullptr, page_round(bytes), protection, MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void* wincore_alloc(size_t bytes) {
  if (bytes > (size_t{1} << 30)) return nullptr;
  size_t total = bytes + kHeader;
  if (total > (size_t{1} << kMaxClass)) {
    char* p = static_cast<char*>(wincore_map_low(total, PROT_READ | PROT_WRITE));
    if (!p) return nullptr;
    uint64_t mark = kLarge | page_round(total);
    std::memcpy(p, &mark, sizeof mark);
    return p + kHeader;
  }
  unsigned c = class_of(total);
  size_t size = size_t{1} << c;
  pthread_mutex_lock(&lock);
  char* p = reinterpret_cast<char*>(free_lists[c]);
  if (p) {
    free_lists[c] = free_lists[c]->next;
  } else {
    if (arena_end - arena_next < static_cast<ptrdiff_t>(size)) {
      char* arena = static_cast<char*>(wincore_map_low(kArenaBytes, PROT_READ | PROT_WRITE));
      if (!arena) {
        pthread_mutex_unlock(&lock);
        return nullptr;
      }
      arena_next = arena;
      arena_end = arena + kArenaBytes;
    }
    p = arena_next;
    arena_next += size;
  }
  pthread_mutex_unlock(&lock);
  std::memset(p, 0, size);
  uint64_t mark = c;
  std::memcpy(p, &mark, sizeof mark);
  return p + kHeader;
}

void wincore_free(void* block) {
  if (!block) return;
  char* p = static_cast<char*>(block) - kHeader;
  uint64_t mark;
  std::memcpy(&mark, p, sizeof mark);
  if (mark & kLarge) {
    munmap(p, static_cast<size_t>(mark & ~kLarge));
    return;
  }
  unsigned c = static_cast<unsigned>(mark);
  pthread_mutex_lock(&lock);
  free_block* f = reinterpret_cast<free_block*>(p);
  f->next = free_lists[c];
  free_lists[c] = f;
  pthread_mutex_unlock(&lock);
}
