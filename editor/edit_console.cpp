// The console operations of a terminal on standard input: the defaults of edit_console.
#include "edit_console.h"

static void no_screen(int* width, int* height) {
  *width = 0;
  *height = 0;
}
static int no_key() { return 0; }
static int no_break() { return 0; }
static void nothing() {}
static void no_mode(int) {}
static void no_goto(int, int) {}
static void no_byte(int) {}

static constexpr edit_console_ops STDIO_EDIT_CONSOLE = {
    no_screen, no_key, no_break, nothing, nothing, no_mode, no_goto, no_byte, nothing, nothing,
};

edit_console_ops edit_console = STDIO_EDIT_CONSOLE;

void use_stdio_edit_console() { edit_console = STDIO_EDIT_CONSOLE; }
