// The low-memory allocator. Placement below 4 GiB cannot rely on MAP_32BIT: Linux puts those
// mappings only between 1 and 2 GiB, so a mapping of much more than 1 GiB fails there. Instead
// the free gaps below the ceiling are read from /proc/self/maps and the mapping is placed at
// the top of the highest gap that holds it, with MAP_FIXED_NOREPLACE so that a mapping made
// meanwhile by another thread is never replaced (the search is then repeated). Going down
// from the ceiling leaves the program break, which grows up from the static data, its room.
#include "plat_low_memory.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
// Objects from here hold pointers to ordinary heap memory (a stream's buffers); the leak
// checker scans only its own heap, stacks and static data, so the arenas are made its roots.
#define LOW_ROOT(p, n) __lsan_register_root_region((p), static_cast<size_t>(n))
#define LOW_UNROOT(p, n) __lsan_unregister_root_region((p), static_cast<size_t>(n))
#else
#define LOW_ROOT(p, n) ((void)0)
#define LOW_UNROOT(p, n) ((void)0)
#endif

#ifndef MAP_FIXED_NOREPLACE
#define MAP_FIXED_NOREPLACE 0x100000
#endif

namespace {

#if ORVEL_WIDE_CELLS
constexpr bool kLowOnly = false;
constexpr uint64_t kCeiling = UINT64_MAX;
#else
constexpr bool kLowOnly = true;
// A margin below 4 GiB keeps every area's end (and one past it) representable and nonzero.
constexpr uint64_t kCeiling = (uint64_t{1} << 32) - (uint64_t{1} << 20);
#endif
constexpr uint64_t kFloor = uint64_t{1} << 16;  // below the usual mmap_min_addr is refused

uint64_t page_size() { return static_cast<uint64_t>(sysconf(_SC_PAGESIZE)); }

uint64_t round_to_pages(uint64_t bytes) {
  uint64_t page = page_size();
  return (bytes + page - 1) / page * page;
}

bool parse_hex(const char*& s, const char* end, uint64_t* out) {
  uint64_t v = 0;
  const char* start = s;
  for (; s < end; s++) {
    char c = *s;
    int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (d < 0) break;
    v = v << 4 | static_cast<uint64_t>(d);
  }
  *out = v;
  return s > start;
}

// The start of the highest gap below the ceiling with room for `total` bytes, as the address
// a mapping of that size should take; 0 when there is none. Reads the maps in pieces, so no
// heap allocation is needed (this runs before anything else is set up, and under malloc locks
// nowhere).
uint64_t highest_fitting_place(uint64_t total) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  uint64_t best = 0;
  uint64_t free_from = kFloor;  // the end of the mappings seen so far
  char buf[8192];
  size_t have = 0;
  bool at_end = false;
  auto consider_gap = [&](uint64_t gap_start, uint64_t gap_end) {
    if (gap_end > kCeiling) gap_end = kCeiling;
    if (gap_start < kFloor) gap_start = kFloor;
    if (gap_end > gap_start && gap_end - gap_start >= total) best = gap_end - total;
  };
  while (!at_end || have > 0) {
    if (!at_end && have < sizeof buf) {
      ssize_t n = read(fd, buf + have, sizeof buf - have);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) at_end = true;
      else have += static_cast<size_t>(n);
    }
    char* nl = static_cast<char*>(memchr(buf, '\n', have));
    if (!nl) {
      if (at_end || have == sizeof buf) have = 0;  // a last line without its end, or absurd
      continue;
    }
    const char* s = buf;
    uint64_t start = 0, end = 0;
    if (parse_hex(s, nl, &start) && s < nl && *s == '-' && parse_hex(++s, nl, &end)) {
      if (start >= kCeiling) {
        have = 0;
        at_end = true;  // the maps are in order: nothing further lies below the ceiling
        break;
      }
      if (start > free_from) consider_gap(free_from, start);
      if (end > free_from) free_from = end;
    }
    size_t used = static_cast<size_t>(nl + 1 - buf);
    memmove(buf, nl + 1, have - used);
    have -= used;
  }
  close(fd);
  if (free_from < kCeiling) consider_gap(free_from, kCeiling);
  uint64_t page = page_size();
  return best / page * page;
}

// Zero-filled pages below the ceiling, or MAP_FAILED with errno set.
void* map_low(uint64_t total) {
  if (total > static_cast<uint64_t>(SIZE_MAX)) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  if (!kLowOnly) {
    return mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  if (total >= kCeiling) {
    errno = ENOMEM;
    return MAP_FAILED;
  }
  for (int attempt = 0; attempt < 16; attempt++) {
    uint64_t at = highest_fitting_place(total);
    if (at == 0) break;
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
    void* p = mmap(want, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == want) return p;
    if (p != MAP_FAILED) {  // a kernel that takes the flag as a mere hint put it elsewhere
      munmap(p, static_cast<size_t>(total));
      continue;
    }
    if (errno != EEXIST) return MAP_FAILED;  // EEXIST: another thread mapped there first
  }
  errno = ENOMEM;
  return MAP_FAILED;
}

// ---- small objects -------------------------------------------------------------------------
// Every object has a 16-byte header before it: its class (a power of two, header included)
// or, for a large object, the byte count of its own pages.
constexpr unsigned kMinClass = 5;   // 32 bytes
constexpr unsigned kMaxClass = 16;  // 64 KiB; larger objects are mapped alone
constexpr uint64_t kArenaBytes = uint64_t{1} << 20;
constexpr uint64_t kHeader = 16;
constexpr uint64_t kLargeMark = uint64_t{1} << 63;

struct free_block {
  free_block* next;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
free_block* free_lists[kMaxClass + 1];
char* arena_next = nullptr;
char* arena_end = nullptr;
uint64_t in_use = 0;

unsigned class_of(uint64_t total) {
  unsigned c = kMinClass;
  while ((uint64_t{1} << c) < total) c++;
  return c;
}

}  // namespace

uint64_t plat_low_ceiling() { return kCeiling; }

// Pages for `bytes` with one inaccessible guard page after them (guard_below false) or before
// them; answers the first usable byte, or null with the reason in *why.
static void* map_guarded(uint64_t bytes, bool guard_below, const char** why) {
  uint64_t page = page_size();
  if (bytes > UINT64_MAX - 2 * page) {
    *why = strerror(ENOMEM);
    return nullptr;
  }
  uint64_t total = round_to_pages(bytes) + page;
  void* p = map_low(total);
  if (p == MAP_FAILED) {
    *why = strerror(errno);
    return nullptr;
  }
  char* guard = static_cast<char*>(p) + (guard_below ? 0 : total - page);
  if (mprotect(guard, static_cast<size_t>(page), PROT_NONE) != 0) {
    *why = strerror(errno);
    munmap(p, static_cast<size_t>(total));
    return nullptr;
  }
  return static_cast<char*>(p) + (guard_below ? page : 0);
}

void* plat_alloc_guarded(uint64_t bytes, const char** why) { return map_guarded(bytes, false, why); }

void plat_free_guarded(void* p, uint64_t bytes) {
  if (p) munmap(p, static_cast<size_t>(round_to_pages(bytes) + page_size()));
}

void plat_discard_pages(char* from, char* to, char** lo, char** hi) {
  uint64_t page = page_size();
  uintptr_t a = (reinterpret_cast<uintptr_t>(from) + page - 1) / page * page;
  uintptr_t b = reinterpret_cast<uintptr_t>(to) / page * page;
  *lo = *hi = to;
  if (to <= from || b <= a) return;
  *lo = reinterpret_cast<char*>(a);
  *hi = reinterpret_cast<char*>(b);
  // A private anonymous mapping reads as zero-fill after MADV_DONTNEED. Should the call be
  // refused, the pages are zeroed by hand: the caller relies on the zeros, not on the release.
  if (madvise(*lo, b - a, MADV_DONTNEED) != 0) memset(*lo, 0, b - a);
}

constexpr uint64_t kLargePage = uint64_t{2} << 20;

void* plat_alloc_staging(uint64_t bytes, const void* destination) {
  uint64_t size = round_to_pages(bytes);
  if (size == 0 || size > static_cast<uint64_t>(SIZE_MAX) - 2 * kLargePage) return nullptr;
  // Over-map by a large page, then trim to the start with the destination's offset. Only the
  // pages written hold memory: the range may be as large as the destination's area while
  // little of it is used, so no swap is set aside for the whole.
  uint64_t total = size + kLargePage;
  void* p = mmap(nullptr, static_cast<size_t>(total), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uintptr_t raw = reinterpret_cast<uintptr_t>(p);
  uintptr_t want = reinterpret_cast<uintptr_t>(destination) % kLargePage;
  uintptr_t start = raw + (want + kLargePage - raw % kLargePage) % kLargePage;
  if (start > raw) munmap(p, start - raw);
  if (raw + total > start + size) munmap(reinterpret_cast<void*>(start + size), raw + total - (start + size));
  void* staging = reinterpret_cast<void*>(start);
  madvise(staging, static_cast<size_t>(size), MADV_HUGEPAGE);  // a hint: refused, pages stay small
  return staging;
}

void plat_free_staging(void* p, uint64_t bytes) {
  if (p) munmap(p, static_cast<size_t>(round_to_pages(bytes)));
}

bool plat_move_pages(void* to, void* from, uint64_t bytes) {
  size_t size = static_cast<size_t>(round_to_pages(bytes));
  if (size == 0) return true;
  return mremap(from, size, size, MREMAP_MAYMOVE | MREMAP_FIXED, to) == to;
}

void* plat_alloc_low_code(uint64_t bytes) {
  if (bytes == 0 || bytes > UINT64_MAX - page_size()) return nullptr;
  uint64_t total = round_to_pages(bytes);
  void* p = map_low(total);
  if (p == MAP_FAILED) return nullptr;
  if (mprotect(p, static_cast<size_t>(total), PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
    munmap(p, static_cast<size_t>(total));
    return nullptr;
  }
  return p;
}

void* plat_alloc_stack(uint64_t bytes, const char** why) { return map_guarded(bytes, true, why); }

void plat_free_stack(void* low, uint64_t bytes) {
  if (!low) return;
  uint64_t page = page_size();
  munmap(static_cast<char*>(low) - page, static_cast<size_t>(round_to_pages(bytes) + page));
}

void* plat_low_alloc(size_t bytes) {
  if (bytes > (uint64_t{1} << kMaxClass) - kHeader) {
    if (bytes > UINT64_MAX / 2) return nullptr;
    uint64_t total = round_to_pages(bytes + kHeader);
    void* p = map_low(total);
    if (p == MAP_FAILED) return nullptr;
    uint64_t* h = static_cast<uint64_t*>(p);
    h[0] = kLargeMark | total;
    LOW_ROOT(p, total);
    pthread_mutex_lock(&lock);
    in_use += total;
    pthread_mutex_unlock(&lock);
    return static_cast<char*>(p) + kHeader;
  }
  unsigned c = class_of(bytes + kHeader);
  uint64_t size = uint64_t{1} << c;
  pthread_mutex_lock(&lock);
  char* block;
  if (free_lists[c]) {
    block = reinterpret_cast<char*>(free_lists[c]);
    free_lists[c] = free_lists[c]->next;
    memset(block, 0, static_cast<size_t>(size));
  } else {
    if (!arena_next || static_cast<uint64_t>(arena_end - arena_next) < size) {
      // The rest of the old arena is given to the free lists of the classes that fit it, so
      // carving stays in order and nothing is lost.
      while (arena_next && arena_end - arena_next >= (1 << kMinClass)) {
        unsigned k = kMaxClass;
        while ((uint64_t{1} << k) > static_cast<uint64_t>(arena_end - arena_next)) k--;
        free_block* b = reinterpret_cast<free_block*>(arena_next);
        b->next = free_lists[k];
        free_lists[k] = b;
        arena_next += uint64_t{1} << k;
      }
      void* a = map_low(kArenaBytes);
      if (a == MAP_FAILED) {
        pthread_mutex_unlock(&lock);
        return nullptr;
      }
      LOW_ROOT(a, kArenaBytes);
      arena_next = static_cast<char*>(a);
      arena_end = arena_next + kArenaBytes;
    }
    block = arena_next;
    arena_next += size;
  }
  in_use += size;
  pthread_mutex_unlock(&lock);
  uint64_t* h = reinterpret_cast<uint64_t*>(block);
  h[0] = c;
  return block + kHeader;
}

void plat_low_free(void* p) {
  if (!p) return;
  char* block = static_cast<char*>(p) - kHeader;
  uint64_t h = *reinterpret_cast<uint64_t*>(block);
  if (h & kLargeMark) {
    uint64_t total = h & ~kLargeMark;
    pthread_mutex_lock(&lock);
    in_use -= total;
    pthread_mutex_unlock(&lock);
    LOW_UNROOT(block, total);
    munmap(block, static_cast<size_t>(total));
    return;
  }
  unsigned c = static_cast<unsigned>(h);
  pthread_mutex_lock(&lock);
  in_use -= uint64_t{1} << c;
  free_block* b = reinterpret_cast<free_block*>(block);
  b->next = free_lists[c];
  free_lists[c] = b;
  pthread_mutex_unlock(&lock);
}

uint64_t plat_low_bytes_in_use() {
  pthread_mutex_lock(&lock);
  uint64_t n = in_use;
  pthread_mutex_unlock(&lock);
  return n;
}
