// Output of engine-level reports (statistics, error messages) on the user stream. Until the
// stream layer installs its own, the hook writes to standard output, with the line-end code
// 31 written as LF.
#pragma once
#include <cstddef>

constexpr int NEWLINE_CODE = 31;
constexpr int EOF_CODE = 26;

extern void (*user_output_hook)(const char* bytes, size_t n);

void user_write(const char* bytes, size_t n);
void user_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void user_newline();
