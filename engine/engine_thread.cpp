/*
 * Runs a body on a thread with a fixed large native stack, sets the depth-check floors from that
 * stack's low end around the body, and turns a failed start into a message and exit 3.
 */
#include "engine_thread.h"

#include <cstdio>

#include "areas.h"
#include "platform.h"

struct engine_start {
  int (*body)(void*);
  void* arg;
};

static int engine_main(void* p) {
  engine_start* s = static_cast<engine_start*>(p);
  char* low = plat_stack_low();
  native_stack_floor = low ? low + ENGINE_STACK_RESERVE : nullptr;
  native_stack_report_floor = low ? low + ENGINE_STACK_REPORT_RESERVE : nullptr;
  int result = s->body(s->arg);
  native_stack_floor = nullptr;
  native_stack_report_floor = nullptr;
  return result;
}

int run_engine_thread(int (*body)(void*), void* arg, const char* program) {
  engine_start s{body, arg};
  const char* why = "";
  int result = plat_run_thread(engine_main, &s, ENGINE_STACK_BYTES, &why);
  // A -1 with no reason is handed back as the body's own result.
  if (result == -1 && why[0]) {
    char line[512];
    int n = std::snprintf(line, sizeof line, "\a%s: thread: %s\n", program, why);
    if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
    plat_write_stderr(line, static_cast<size_t>(n));
    plat_exit(3);
  }
  return result;
}
