// help/0 and help/1: the help file "prolog.hlp" of the installation directory shown by a
// pager. The viewer serves three requests, in this order of use: the contents (help/0), the
// topic of a keyword (help/1), and quit at exit (close_help, which ends a pager still running).
//
// The help file is plain text. A line that starts with HELP_TOPIC_MARKER begins a topic; the
// rest of that line is the topic's keywords, separated by blanks. The topic's text is every
// line after it up to the next marker. The first topic is the contents, which is also shown
// for a keyword that no topic carries.
#pragma once
#include <cstddef>

constexpr const char HELP_FILE_NAME[] = "prolog.hlp";
constexpr const char HELP_TOPIC_MARKER[] = "@topic";

// How help/0 and help/1 share the terminal with the program.
struct help_console_hooks {
  // Whether the pager may run now. The default asks that standard input and output both be
  // terminals: otherwise standard output may be a child protocol's pipe or a CGI response,
  // and help fails without writing a byte.
  bool (*terminal_ready)();
  // Around the pager, in a program with a full-screen console: hand the terminal back in
  // cooked mode before it, take it again (program mode) and repaint the screen after it.
  // Null in the console and CGI programs, which leave the terminal as it is.
  void (*leave_console)();
  void (*return_to_console)();
};
extern help_console_hooks help_console;

// The viewer's set-up, done once: registers close_help with the exit hooks.
void ensure_help_window();
// The quit request: ends a pager still running (the exit timer can end the process while
// help waits for it). Safe from any thread.
void close_help();

// ---- the help file's format ------------------------------------------------------------------
// Finds the topic that carries key (key_length bytes) among its keywords, or the first topic
// when key is null or no topic carries it: *start and *length give its text. False when the
// file holds no topic.
bool find_help_topic(const char* file, size_t size, const char* key, size_t key_length,
                     size_t* start, size_t* length);
// Drops, in place, the bytes below 32 other than TAB and LF; answers the new length.
size_t filter_help_text(char* text, size_t length);
