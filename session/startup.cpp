// Start-up's reading of the settings file and the command line, the start-up messages and
// the exits of the first goal.
#include "startup.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform.h"
#include "startup_registration.h"
#include "stream.h"
#include "user_output.h"

const char* program_name = "prolog";

int program_argc;
char** program_argv;
int parameter_count;
char** program_parameters;
const char* restore_file;
const char* see_file;
bool child_mode;
bool no_logo;

void reset_startup_options() {
  parameter_count = 0;
  program_parameters = nullptr;
  restore_file = nullptr;
  see_file = nullptr;
  child_mode = false;
  no_logo = false;
}

static void write_stderr_line(const char* format, const char* a, const char* b = nullptr) {
  char line[1100];
  int n = std::snprintf(line, sizeof line, format, a, b);
  if (n > static_cast<int>(sizeof line) - 1) n = sizeof line - 1;
  if (n > 0) plat_write_stderr(line, static_cast<size_t>(n));
}

void report_init_failure() {
  write_stderr_line("\a%s: Error Occured in Initialize\n", program_name);
  plat_exit(3);
}

// ---- numbers -------------------------------------------------------------------------------
// A decimal number as the runtime's atol reads it (blanks, a sign, digits; anything after
// the digits ignored; no digits give 0), saturated instead of overflowing.
static long long read_decimal(const char* text, const char** end) {
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) p++;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') p++;
  long long value = 0;
  const char* digits = p;
  while (*p >= '0' && *p <= '9') {
    if (value < LLONG_MAX / 100) value = value * 10 + (*p - '0');
    p++;
  }
  if (end) *end = p == digits ? text : p;
  return negative ? -value : value;
}

// value * 1024 as an area size. A size too large for a count saturates; the allocation of
// such a size fails and takes the allocation-failure path (never a wrapped small size).
static int32_t units_of_1024(long long value) {
  constexpr long long LARGEST = (INT32_MAX - 1) / 1024;
  if (value > LARGEST) return INT32_MAX - 1;
  if (value < -LARGEST) return INT32_MIN;
  return static_cast<int32_t>(value * 1024);
}

// ---- the settings file ---------------------------------------------------------------------
bool read_settings_file(const char* path, area_sizes* sizes) {
  char text[512];
  int fd = plat_open(path, PLAT_OPEN_READ);
  if (fd < 0) return false;
  long n = plat_read(fd, text, sizeof text - 1);  // four numbers fit many times over
  plat_close(fd);
  if (n < 0) return false;
  text[n] = 0;
  long long v[4];
  const char* p = text;
  for (int i = 0; i < 4; i++) {
    const char* end;
    v[i] = read_decimal(p, &end);
    if (end == p) return false;  // fewer than four numbers
    p = end;
  }
  sizes->atoms = units_of_1024(v[0]);
  sizes->heap = units_of_1024(v[1]);
  sizes->local = units_of_1024(v[2]);
  sizes->global = units_of_1024(v[3]);
  return true;
}

// ---- options -------------------------------------------------------------------------------
// The option letters that take a value, and the size each sets.
static int32_t* size_option(char letter, area_sizes* s) {
  switch (letter) {
    case 'a': return &s->atoms;
    case 'h': return &s->heap;
    case 'l': return &s->local;
    case 'g': return &s->global;
  }
  return nullptr;
}

static bool takes_value(const char* item) {
  return item[0] == '-' && item[1] && !item[2] && std::strchr("aghlrs", item[1]);
}

int parse_option(int items_left, char** items, area_sizes* sizes) {
  const char* item = items[0];
  if (std::strcmp(item, "-child") == 0) {
    child_mode = true;
    return 1;
  }
  if (std::strcmp(item, "-nologo") == 0) {
    no_logo = true;
    return 1;
  }
  if (item[0] != '-' || !item[1] || item[2]) return 0;
  char letter = item[1];
  if (letter == 'p') {
    parameter_count = items_left - 1;
    program_parameters = items + 1;
    return items_left;
  }
  if (!takes_value(item) || items_left < 2) return 0;
  if (letter == 'r' || letter == 's') {
    (letter == 'r' ? restore_file : see_file) = items[1];
    return 2;
  }
  long long value = read_decimal(items[1], nullptr);
  if (value < 1) return 0;
  *size_option(letter, sizes) = units_of_1024(value);
  return 2;
}

void option_error_text(int items_left, char* const* items, char* buf, size_t size) {
  const char* item = items[0];
  if (!takes_value(item))
    std::snprintf(buf, size, "Can Not Recognize Option %s\n", item);
  else if (items_left < 2)
    std::snprintf(buf, size, "Missing Argument for Option %s\n", item);
  else
    std::snprintf(buf, size, "Invalud Argument %s for Option %s\n", items[1], item);
}

void report_option_error(int items_left, char** items) {
  write_stderr_line("\a%s: Command Line Error\n", program_name);
  char line[1100];
  option_error_text(items_left, items, line, sizeof line);
  plat_write_stderr(line, std::strlen(line));
  plat_exit(2);
}

// Without a usable installation directory only the current directory is read.
static void read_settings_files(area_sizes* sizes) {
  char path[1024];
  if (install_path("prolog.def", path, sizeof path)) read_settings_file(path, sizes);
  read_settings_file("prolog.def", sizes);
}

// Every argument after argv[0] is a program parameter.
static void all_arguments_parameters(int argc, char** argv) {
  parameter_count = argc > 1 ? argc - 1 : 0;
  program_parameters = argc > 1 ? argv + 1 : nullptr;
}

void read_settings_without_options(area_sizes* sizes, int argc, char** argv) {
  read_settings_files(sizes);
  all_arguments_parameters(argc, argv);
  derive_area_sizes(sizes);
}

void read_settings(area_sizes* sizes, int argc, char** argv) {
  read_settings_file("prolog.def", sizes);
  all_arguments_parameters(argc, argv);
  derive_area_sizes(sizes);
}

void read_settings_and_options(area_sizes* sizes, int argc, char** argv) {
  read_settings_files(sizes);
  for (int i = 1; i < argc;) {
    int used = parse_option(argc - i, argv + i, sizes);
    if (used == 0) report_option_error(argc - i, argv + i);
    i += used;
  }
  derive_area_sizes(sizes);
}

// ---- banner and exits ----------------------------------------------------------------------
void print_banner(bool query_prefilled) {
  user_printf("Orvel-Prolog version %s", ORVEL_VERSION);
  user_newline();
  if (query_prefilled) {
    user_printf("Type halt. to leave; break levels nest with break.");
    user_newline();
    return;
  }
  // Here a line is read as it is typed: a bare halt. is a clause to add, refused for a
  // builtin, so the advice must carry the ?- it needs.
  user_printf("Type ?- halt. to leave; break levels nest with ?- break.");
  user_newline();
  user_printf("A query starts with ?-; a line without it is a clause to add.");
  user_newline();
}

step exit_after_success(frame*, frame*) {
  terminal_cooked_mode_hook();
  plat_exit(0);
}
void exit_after_failure() {
  terminal_cooked_mode_hook();
  plat_exit(1);
}
void exit_after_error() {
  terminal_cooked_mode_hook();
  plat_exit(2);
}
