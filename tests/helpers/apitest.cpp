// libapitest.so: the library the Windows-function cases load with winLoadLibrary/2. Every
// function takes and returns 32-bit words, as the 32-bit programs pass them; an address is
// such a word too (the relays, jump stubs and blocks the programs hand out lie below 4 GiB).
// The callers let a case reach each relay the way outside code would: by calling the address
// it was given with the relay's own number of words.
#include <errno.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <cstdint>

namespace {

template <typename F>
F function_at(uint32_t address) {
  return reinterpret_cast<F>(static_cast<uintptr_t>(address));
}

}  // namespace

extern "C" {

uint32_t apitest_call2(uint32_t f, uint32_t a1, uint32_t a2) {
  return function_at<uint32_t (*)(uint32_t, uint32_t)>(f)(a1, a2);
}

uint32_t apitest_call3(uint32_t f, uint32_t a1, uint32_t a2, uint32_t a3) {
  return function_at<uint32_t (*)(uint32_t, uint32_t, uint32_t)>(f)(a1, a2, a3);
}

uint32_t apitest_call4(uint32_t f, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  return function_at<uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t)>(f)(a1, a2, a3, a4);
}

uint32_t apitest_call5(uint32_t f, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4,
                       uint32_t a5) {
  using five = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);
  return function_at<five>(f)(a1, a2, a3, a4, a5);
}

// Eight words: three go on the stack, so a relay that reads its later arguments from its
// caller's frame is checked too.
uint32_t apitest_call8(uint32_t f, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                       uint32_t a6, uint32_t a7, uint32_t a8) {
  using eight = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                             uint32_t);
  return function_at<eight>(f)(a1, a2, a3, a4, a5, a6, a7, a8);
}

// A COM method: the interface pointer, then eight words.
uint32_t apitest_call_method8(uint32_t f, uint32_t self, uint32_t a1, uint32_t a2, uint32_t a3,
                              uint32_t a4, uint32_t a5, uint32_t a6, uint32_t a7, uint32_t a8) {
  using method = uint32_t (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                              uint32_t, uint32_t);
  return function_at<method>(f)(self, a1, a2, a3, a4, a5, a6, a7, a8);
}

// 256 named parameters, w00 to wff: the sum of (i + 1) * w_i, wrapping, tells a word that
// arrived in the wrong place or not at all from the right one.
#define APITEST_W(h, l) w##h##l
#define APITEST_ROW(F, h)                                                                  \
  F(h, 0), F(h, 1), F(h, 2), F(h, 3), F(h, 4), F(h, 5), F(h, 6), F(h, 7), F(h, 8), F(h, 9), \
      F(h, a), F(h, b), F(h, c), F(h, d), F(h, e), F(h, f)
#define APITEST_ALL(F)                                                                          \
  APITEST_ROW(F, 0), APITEST_ROW(F, 1), APITEST_ROW(F, 2), APITEST_ROW(F, 3), APITEST_ROW(F, 4), \
      APITEST_ROW(F, 5), APITEST_ROW(F, 6), APITEST_ROW(F, 7), APITEST_ROW(F, 8),                \
      APITEST_ROW(F, 9), APITEST_ROW(F, a), APITEST_ROW(F, b), APITEST_ROW(F, c),                \
      APITEST_ROW(F, d), APITEST_ROW(F, e), APITEST_ROW(F, f)
#define APITEST_PARAM(h, l) uint32_t APITEST_W(h, l)

uint32_t apitest_weighted_sum256(APITEST_ALL(APITEST_PARAM)) {
  const uint32_t w[256] = {APITEST_ALL(APITEST_W)};
  uint32_t sum = 0;
  for (uint32_t i = 0; i < 256; i++) sum += (i + 1) * w[i];
  return sum;
}

#undef APITEST_PARAM
#undef APITEST_ALL
#undef APITEST_ROW
#undef APITEST_W

uint32_t apitest_all_bits() { return 0xFFFFFFFFu; }

// Sleeps the whole time even when a signal reaches this thread.
uint32_t apitest_sleep_ms(uint32_t ms) {
  timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  return ms;
}

// Ends the calling thread, as a library that gives up on its caller's thread would.
uint32_t apitest_end_thread() { pthread_exit(nullptr); }

// A readable, writable and executable page below 4 GiB for code a case writes itself (a COM
// method thunk); 0 when none can be had. Never unmapped: a test process is short.
uint32_t apitest_low_code_page() {
  void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE | PROT_EXEC,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
  if (page == MAP_FAILED) return 0;
  uintptr_t address = reinterpret_cast<uintptr_t>(page);
  if (address > UINT32_MAX) {
    munmap(page, 4096);
    return 0;
  }
  return static_cast<uint32_t>(address);
}

}  // extern "C"
