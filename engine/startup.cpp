/*
 * Keeps the program's name for start-up messages, and the init error hook that reports it and
 * exits with code 3.
 */
#include "startup.h"

#include <cstdio>

#include "platform.h"

const char* program_name = "prolog";

void report_init_failure() {
  char line[512];
  int n = std::snprintf(line, sizeof line, "\a%s: Error Occured in Initialize\n", program_name);
  // snprintf answers the length the whole message would need, so a longer one is cut to the 511
  // characters in the buffer.
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  plat_write_stderr(line, static_cast<size_t>(n));
  plat_exit(3);
}
