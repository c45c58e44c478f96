// orvel_termprobe: drives the full-screen terminal for the terminal cases. It opens the
// terminal, puts it in program mode on a cleared screen with the cursor hidden, and runs its
// arguments as steps:
//
//   out HEX          writes the console bytes given in hex (Shift JIS, control codes, ...)
//   keys             writes "keys:", then " N" for each key read and " break" for a read the
//                    break key broke, until the key q (not shown), then CR LF
//   pause            reads keys without showing them until q
//   cooked           cooked mode (the terminal's own settings, still the alternate screen)
//   goto R C         moves the cursor to row R, column C (from 0)
//   clear row|end|all  clears to the end of the row, to the end of the screen, or all of it
//   scroll T B       moves rows T..B up by one
//   raise NAME       raises SIGNAME (TERM, HUP, QUIT, SEGV, BUS, ILL, FPE, ABRT, INT)
//   crash            writes through a null pointer
//   exit-thread N    another thread calls exit(N) while this one goes on to the next steps
//
// After the last step it ends normally (status 0). Without a terminal it prints the reason
// on standard error and ends with status 3; a bad argument gives status 2.
#include <algorithm>
#include <cerrno>
#include <iterator>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "plat_term.h"

static volatile sig_atomic_t broken = 0;

static void on_break(void*) { broken = 1; }

static void say(plat_term* t, const char* text) { plat_term_write(t, text, std::strlen(text)); }

static int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes the bytes of an even run of hex digits in one call, as a program writes a string;
// false when the text is not that.
static bool write_hex(plat_term* t, const char* hex) {
  static char bytes[4096];
  size_t n = std::strlen(hex);
  if (n % 2 || n / 2 > sizeof bytes) return false;
  for (size_t i = 0; i < n; i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    bytes[i / 2] = char(hi * 16 + lo);
  }
  plat_term_write(t, bytes, n / 2);
  plat_term_flush(t);
  return true;
}

// Keys until q; shown when show is set. A read broken with no key (the break key, a wake)
// is shown as "break" when the callback ran, otherwise as -1.
static void read_keys(plat_term* t, bool show) {
  if (show) say(t, "keys:");
  for (;;) {
    int key = plat_term_read_key(t);
    if (key == 'q') break;
    if (!show) continue;
    char text[16];
    if (key < 0 && broken) {
      broken = 0;
      std::snprintf(text, sizeof text, " break");
    } else {
      std::snprintf(text, sizeof text, " %d", key);
    }
    say(t, text);
    plat_term_flush(t);
  }
  if (show) say(t, "\r\n");
}

// A real fault. Through a volatile pointer, so the compiler cannot see the null and trap
// instead; not checked by the undefined-behaviour sanitizer, which would end the process
// itself, without the fault.
__attribute__((no_sanitize("undefined"))) static void crash() {
  volatile int* volatile nowhere = nullptr;
  *nowhere = 1;
}

static int signal_named(const char* name) {
  static const struct {
    const char* name;
    int sig;
  } signals[] = {{"TERM", SIGTERM}, {"HUP", SIGHUP}, {"QUIT", SIGQUIT}, {"SEGV", SIGSEGV},
                 {"BUS", SIGBUS},   {"ILL", SIGILL}, {"FPE", SIGFPE},   {"ABRT", SIGABRT},
                 {"INT", SIGINT}};
  for (const auto& s : signals)
    if (std::strcmp(s.name, name) == 0) return s.sig;
  return 0;
}

static int usage(const char* what) {
  std::fprintf(stderr, "orvel_termprobe: bad step: %s\n", what);
  return 2;
}

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");  // the terminal's character set comes from the locale
  const char* error = nullptr;
  plat_term* t = plat_term_open(&error);
  if (!t) {
    std::fprintf(stderr, "orvel_termprobe: no terminal: %s\n", error);
    return 3;
  }
  plat_term_set_break(t, on_break, nullptr);
  plat_term_program_mode(t);
  plat_term_clear(t, PLAT_CLEAR_ALL);
  plat_term_goto(t, 0, 0);
  plat_term_show_cursor(t, false);
  plat_term_flush(t);

  for (int i = 1; i < argc; i++) {
    const char* step = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (std::strcmp(step, "out") == 0) {
      if (!value || !write_hex(t, value)) return usage(step);
      i++;
    } else if (std::strcmp(step, "keys") == 0) {
      read_keys(t, true);
    } else if (std::strcmp(step, "pause") == 0) {
      read_keys(t, false);
    } else if (std::strcmp(step, "cooked") == 0) {
      plat_term_cooked_mode(t);
    } else if (std::strcmp(step, "goto") == 0 || std::strcmp(step, "scroll") == 0) {
      if (i + 2 >= argc) return usage(step);
      int a = std::atoi(argv[i + 1]), b = std::atoi(argv[i + 2]);
      i += 2;
      if (step[0] == 'g') plat_term_goto(t, a, b);
      else plat_term_scroll_up(t, a, b);
      plat_term_flush(t);
    } else if (std::strcmp(step, "clear") == 0) {
      static const struct {
        const char* name;
        plat_term_clear_kind kind;
      } kinds[] = {{"row", PLAT_CLEAR_ROW_END}, {"end", PLAT_CLEAR_SCREEN_END},
                   {"all", PLAT_CLEAR_ALL}};
      const auto* k = std::find_if(std::begin(kinds), std::end(kinds), [&](const auto& k) {
        return value && std::strcmp(k.name, value) == 0;
      });
      if (k == std::end(kinds)) return usage(step);
      i++;
      plat_term_clear(t, k->kind);
      plat_term_flush(t);
    } else if (std::strcmp(step, "raise") == 0) {
      int sig = value ? signal_named(value) : 0;
      if (!sig) return usage(step);
      i++;
      std::raise(sig);
    } else if (std::strcmp(step, "crash") == 0) {
      crash();
    } else if (std::strcmp(step, "exit-thread") == 0) {
      if (!value) return usage(step);
      int code = std::atoi(value);
      i++;
      std::thread([code] { std::exit(code); }).detach();
    } else {
      return usage(step);
    }
  }
  plat_term_close(t);
  return 0;
}
