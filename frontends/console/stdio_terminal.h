// The standard-input terminal of the console and CGI builds and the 64-bit programs: the
// user stream writes to standard output and reads standard input a line at a time, shows the
// prompts, copies the dialogue to the log and turns an interrupt into what the input mode
// asks for. At the end of standard input the console device takes its place.
#pragma once
#include "stream.h"

enum stdio_input_mode : int {
  STDIO_MODE_QUERY = 0,   // the top level reads a query
  STDIO_MODE_READ = 1,    // a builtin reads: the prompt atom is shown
  STDIO_MODE_ANSWER = 2,  // the top level waits for a key after an answer
  STDIO_MODE_RAW = 3,     // a key is read: an interrupt arrives as the interrupt code
};

constexpr int STDIO_LINE_BYTES = 256;  // a line holds at most 255 bytes

struct stdio_terminal_record {
  terminal_header head;        // user stream, prompt atom, log stream: shared with every terminal
  int input_mode;              // stdio_input_mode
  int eof_code;                // 26 on a terminal (it ends the input), else -1
  int interrupt_code;          // 3 on a terminal, else -1
  int chars_left;              // unread bytes of line
  unsigned char* read_ptr;     // next byte of line
  unsigned char line[STDIO_LINE_BYTES];  // the current input line
};
extern stdio_terminal_record stdio_terminal;

// What the terminal needs from the engine parts that own it; each has a plain default.
extern const char* stdio_program_name;     // argv[0], for the error reports
extern const char* stdio_console_path;     // the console device ("/dev/tty")
extern int stdio_input_fd;                 // 0; tests read from a pipe instead
extern int stdio_output_fd;                // 1
extern int (*stdio_break_level_hook)();    // the break level (0 at the top)
extern bool (*stdio_system_mode_hook)();
extern bool (*stdio_debug_flag_hook)();
extern const char* (*stdio_atom_text_hook)(word atom);  // the prompt atom's name
extern void (*stdio_interrupt_prompt_hook)(frame* f);
extern void (*stdio_halt_hook)(frame* f);  // halt/0 (f may be null): must not return
// The end of standard input is final (the CGI programs): no console device takes its place
// and no halt follows; every read after the end answers the end again.
extern bool stdio_end_is_final;

// Makes the user stream and the record, the record the current terminal (prompt "|: ", no
// log); SIGINT sets interrupt_pending and SIGPIPE is ignored.
stream_object* create_stdio_user_stream();
// The end-of-file and interrupt codes by whether standard input is a terminal.
void set_stdio_eof_codes();

void set_stdio_input_mode_query();
void set_stdio_input_mode_read();
void set_stdio_input_mode_eof();
void set_stdio_input_mode_raw();
// The rest of the input line is dropped, with the user stream's pushback.
void clear_stdio_input_line();
void stdio_cursor_position(int* column, int* row);
// The column standard output's cursor is at (0 at a line start), as far as the program can
// know: the bytes written since the last newline, and 0 after a line typed at a terminal.
int stdio_output_column();

int stdio_put_char(int code, stream_object* s);
int stdio_get_char(frame* f, stream_object* s);
// Refills the line: 0, or -1 at the end of input (or after an interrupt in answer mode).
int stdio_read_line(frame* f, stdio_terminal_record* r, stream_object* s);
void echo_to_log(int code, stdio_terminal_record* r);
// Writes what standard output holds (before every read, at a line end on a terminal, when
// full and at exit). Reports a failed write on standard error; the bytes are lost and the
// output counts as lost from then on.
void stdio_flush();
// With stdio_end_on_lost_output set (a child serving a parent, whose replies are its only
// output), once standard output is lost the program ends with exit code 1, without another
// report (what is still buffered is dropped): the user stream waits for no line of standard
// input after that, and a writer that could go on for ever without reading calls this
// itself. Otherwise (a top level, a batch program) it does nothing: each failed write is
// reported and the program reads on to the end of its input.
extern bool stdio_end_on_lost_output;
void stdio_end_if_output_lost();
// Up to n raw bytes of standard input, past the line buffer (what the user stream has not
// taken yet comes first): no line-end conversion, no prompt. Answers the count, fewer than n
// only at the end of input. For a request body, read before anything reads lines.
size_t stdio_read_bytes(char* buf, size_t n);
// Bytes of standard input that can be read without waiting (line, buffer and descriptor).
long stdio_bytes_ready();
