// Shared helpers of the engine unit tests: fresh work areas per test, and running code
// under an error handler.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "areas.h"
#include "engine_modes.h"
#include "global_gc.h"
#include "jump.h"
#include "stream.h"
#include "user_output.h"

// The stress builds collect at every allocation, so a test's time grows with the square of the
// terms it builds: sizes that make a point in the normal builds are cut there.
#if !defined(ORVEL_HEAP_STRESS)
#define ORVEL_HEAP_STRESS 0
#endif
constexpr bool stress_build = gc_stress || ORVEL_HEAP_STRESS != 0;
constexpr word stress_sized(word normal, word stressed) { return stress_build ? stressed : normal; }

// Work areas with the default sizes (or smaller ones) for each test, given back after.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_engine_modes();
    modes.error_mode = 0;  // tests that look at messages turn them on
    allocate(default_area_sizes);
  }
  void TearDown() override {
    close_streams_left_open();
    release_work_areas();
  }
  void allocate(area_sizes s) {
    release_work_areas();
    derive_area_sizes(&s);
    const char* why = "";
    ASSERT_TRUE(try_allocate_work_areas(s, &why)) << why;
    error_chain = nullptr;
    catch_chain = nullptr;
    held_cells_top = nullptr;
  }
  // The list of open streams lives for the whole process, but each stream's name is an atom of
  // the table released with this test's work areas. A file or pipe stream left open (see/2,
  // tell/2 and s_child/5 put theirs on no stack, so close_all_streams misses them) would carry
  // a stale number into the next test, whose heap collector keeps that atom as a stream name
  // and whose stream checks find it on the list. The devices and the user streams are named by
  // fixed atoms and stay.
  static void close_streams_left_open() {
    for (stream_object* s = newest_stream; s;) {
      stream_object* older = s->next;  // closing unlinks s
      switch (s->kind) {
        case STREAM_FILE_INPUT: case STREAM_FILE_OUTPUT:
        case STREAM_PIPE_INPUT: case STREAM_PIPE_OUTPUT:
          stream_close(s);
          break;
        default: break;
      }
      s = older;
    }
  }
};

// n global cells that the test keeps raw pointers to: they are held (global_gc.h), so no
// collection moves or frees them.
inline cell* held_global_alloc(uword n) {
  cell* p = global_alloc(nullptr, n);
  held_cells_top = global_top;
  return p;
}

// Runs body under a handler: 0 when it returned, else the code that reached the handler.
// Nothing with a destructor may live inside body's frames, which a jump discards.
template <class F>
int code_of(F&& body) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return h.code;
  body();
  pop_handler(&h);
  return 0;
}

// Collects what the engine writes on the user stream while it lives.
class CapturedOutput {
 public:
  CapturedOutput() : saved_(user_output_hook) {
    text().clear();
    user_output_hook = [](const char* b, size_t n) { text().append(b, n); };
  }
  ~CapturedOutput() { user_output_hook = saved_; }
  static std::string& text() {
    static std::string s;
    return s;
  }

 private:
  void (*saved_)(const char*, size_t);
};
