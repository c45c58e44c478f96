/*
 * Sends engine reports through a replaceable hook: user_write, user_printf and user_newline all
 * reach user_output_hook, whose default splits the bytes at each code 31 and writes an LF in its
 * place.
 */
#include "user_output.h"

#include <cstdarg>
#include <cstdio>

#include "platform.h"

static void write_stdout_hook(const char* bytes, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; i++) {
    if (bytes[i] == NEWLINE_CODE) {
      plat_write_stdout(bytes + start, i - start);
      plat_write_stdout("\n", 1);
      start = i + 1;
    }
  }
  plat_write_stdout(bytes + start, n - start);
}

void (*user_output_hook)(const char* bytes, size_t n) = write_stdout_hook;

void user_write(const char* bytes, size_t n) { user_output_hook(bytes, n); }

void user_printf(const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf answers the untruncated length, so clamp it to the 1023 bytes actually stored.
  if (n > static_cast<int>(sizeof buf) - 1) n = sizeof buf - 1;
  user_write(buf, static_cast<size_t>(n));
}

void user_newline() {
  char nl = NEWLINE_CODE;
  user_write(&nl, 1);
}
