// Stream objects: the one shape every character source and sink has, the list of all open
// streams, the input and output stream stacks with their rotation, the character layer
// (pushback, double-byte join, line ends), the switches and the shared failure rule of the
// stream and file predicates. The kinds of stream live in stream_kinds.h.
#pragma once
#include <cstdarg>
#include <cstdint>

#include "cell.h"
#include "fixed_atoms.h"
#include "frame.h"

struct stream_object;
// Writes one code (a value of 256 or more goes out as its low byte, untranslated):
// a non-negative result on success, -1 on failure.
typedef int (*stream_put_fn)(int code, stream_object* s);
// Reads one byte (0-255) or, for the edit and terminal streams, a whole code; -1 at the end.
typedef int (*stream_get_fn)(frame* f, stream_object* s);
typedef int (*stream_close_fn)(stream_object* s);

enum stream_kind : int {
  STREAM_FILE_INPUT,
  STREAM_FILE_OUTPUT,   // also append
  STREAM_PIPE_INPUT,
  STREAM_PIPE_OUTPUT,
  STREAM_STRING,
  STREAM_EDIT,
  STREAM_CON,
  STREAM_NUL,
  STREAM_USER,
  STREAM_CLOSED,        // a file or pipe stream after its close: inert, never freed
};

struct stream_object {
  stream_put_fn put;     // write one code
  stream_get_fn get;     // read one byte or code
  stream_close_fn close; // release the stream (devices: nothing)
  int at_end;            // 1 once the input has ended; output streams are made with 1
  word name;             // name atom: file name, user, con, nul, edit, pipe or []
  stream_object* next;   // next older stream in the list of all streams
  stream_object* prev;   // next newer stream in that list
  int pending;           // pushed-back codes, 0 to 2
  int pushback[2];       // pushback[pending - 1] comes back first
  void* data;            // kind's private data (file buffer, terminal record, ...)
  stream_kind kind;      // what the methods are; STREAM_CLOSED after a close
};

// ---- stream records --------------------------------------------------------------------------
extern stream_object* newest_stream;  // head of the list of all open streams

// A record linked at the head of the list, or null when memory is short.
stream_object* new_stream(stream_put_fn put, stream_get_fn get, stream_close_fn close, word name,
                          stream_kind kind);
stream_object* new_stream_with_data(void* data, stream_put_fn put, stream_get_fn get,
                                    stream_close_fn close, word name, stream_kind kind);
// Takes a closed stream off the list and makes it inert: reads give the end, writes fail,
// closing again does nothing. The record itself stays allocated for good, because a stream
// term may still name it.
void retire_stream(stream_object* s);

// What a put method answers after writing `code`: a negative code went out as its low byte,
// and a success must never read as -1.
inline int put_success(int code) { return code < 0 ? code & 0xFF : code; }

inline int stream_put(int code, stream_object* s) { return s->put(code, s); }
inline int stream_close(stream_object* s) { return s->close(s); }
inline void* stream_data(stream_object* s) { return s->data; }
inline word stream_name(stream_object* s) { return s->name; }

// Methods shared by several kinds.
int stream_refuse_put(int code, stream_object* s);  // transfers nothing, -1
int stream_refuse_get(frame* f, stream_object* s);  // -1
int stream_close_nothing(stream_object* s);         // 0

// Stream terms: cells with TAG_STREAM holding the record's address.
inline cell stream_cell(stream_object* s) { return make_cell(TAG_STREAM, word_of_ptr(s)); }
inline stream_object* stream_of(cell c) { return reinterpret_cast<stream_object*>(ptr_of(c)); }
// Binds an unbound variable to the stream term (trailed); a stream term succeeds when it
// holds the same stream; anything else fails.
int unify_stream_term(cell* c, stream_object* s);
// The stream of a stream term, or null after the failure rule for error 9.
stream_object* stream_argument(cell c);

// Calls mark(atom) for the name of every open stream (the heap collector keeps them).
void mark_stream_names(void (*mark)(word atom));

// ---- terminals -----------------------------------------------------------------------------
// Every terminal record begins with these three fields, so that the accessors below serve
// each build through current_terminal.
struct terminal_header {
  stream_object* user;  // the stream named user
  word prompt;          // atom shown when a builtin reads
  stream_object* log;   // the log stream, null when none
};
extern terminal_header* current_terminal;

stream_object* user_stream();
word prompt_atom();
void set_prompt_atom(word atom);
stream_object* log_stream();
void set_log_stream(stream_object* s);
inline word default_prompt_atom() { return ATOM_READ_PROMPT; }

// What the predicates ask of the current terminal beyond its streams; each front end installs
// its own when it makes the terminal (the defaults do nothing).
extern void (*terminal_read_mode_hook)();     // a builtin reads next: the prompt atom is shown
extern void (*terminal_query_mode_hook)();    // a query or a consulted term is read next
extern void (*standard_output_flush_hook)();  // write out what standard output holds
// A full-screen console's line mode around a command and before the process ends, and its
// own mode back after a command (repainted when asked); standard input and output have none.
extern void (*terminal_cooked_mode_hook)();
extern void (*terminal_program_mode_hook)(int repaint);

// ---- switches and the failure rule -----------------------------------------------------------
extern int kanji_mode_switch;  // 1: a lead byte and its trail byte read as one code
extern int file_error_switch;  // 0: stream errors are raised; 1: they become failures
extern int echo_switch;        // 1: bytes read from files, pipes and edit are echoed to user

// Raises code while file_error_switch is 0; answers 0 (failure) otherwise.
int file_failure(int code);

// ---- character layer -------------------------------------------------------------------------
inline bool is_lead_byte(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool is_trail_byte(int b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }
inline bool is_double_byte_code(int c) {
  return c >= 0 && c <= 0xFFFF && is_lead_byte(c >> 8) && is_trail_byte(c & 0xFF);
}
inline bool is_double_byte_at(const char* t) {
  return is_lead_byte(static_cast<unsigned char>(t[0])) &&
         is_trail_byte(static_cast<unsigned char>(t[1]));
}

// 1, or 0 when two codes are already pending (the code is lost).
int push_back_code(int code, stream_object* s);
inline void drop_pushback(stream_object* s) { s->pending = 0; }
// The last pushed-back code, else the get method's result.
int next_byte(frame* f, stream_object* s);
// One character: a double-byte code under kanji mode, 26 at the end.
int next_char(frame* f, stream_object* s);
// next_char with line ends: CR LF and LF give 31; a CR before anything else stays 13.
int get_char_code(frame* f, stream_object* s);
// Writes a code; a double-byte code goes out as two bytes (except on edit). raw = 1 adds 256
// to each value so the put method writes it untranslated. The last put's result.
int put_char_code(int code, stream_object* s, int raw);
// The put method; a failure raises error 3 whatever the file_error_switch.
int put_char_checked(int code, stream_object* s);
// True when nothing is pushed back and the input has ended.
inline bool input_exhausted(const stream_object* s) { return s->pending == 0 && s->at_end == 1; }

// ---- stacks --------------------------------------------------------------------------------
constexpr int STREAM_STACK_ENTRIES = 256;
extern stream_object** input_stream_stack;   // current input = input_stream_stack[input_stack_index]
extern stream_object** output_stream_stack;
extern int input_stack_index;
extern int output_stack_index;

// Both stacks hold only the user stream, at index 0 (the arrays must have 256 entries).
void reset_stream_stacks(stream_object** input, stream_object** output);
// The static pair of the top level.
extern stream_object* top_level_input_stack[STREAM_STACK_ENTRIES];
extern stream_object* top_level_output_stack[STREAM_STACK_ENTRIES];

inline stream_object* current_input() { return input_stream_stack[input_stack_index]; }
inline stream_object* current_output() { return output_stream_stack[output_stack_index]; }

// Moves the first open stream named `name` among entries 0..top to the top: 1, else 0.
int raise_stream(word name, int top, stream_object** entries);
// The stream of user, con, nul or edit; null for any other atom.
stream_object* device_stream(word atom);

enum open_mode { OPEN_READ, OPEN_WRITE, OPEN_APPEND };

// see/1, tell/1, tella/1: name is the argument (dereferenced here), path the text of its atom.
// 1 on success; errors 9, 2 (see) or 3 (tell, tella), or 0 under nofileerrors.
int see_stream(cell name, const char* path);
int tell_stream(cell name, const char* path);
int tella_stream(cell name, const char* path);
// seen/0, told/0: close the current stream and pop (index 0 stays, holding user after a
// file there is closed).
void seen_stream();
void told_stream();
// see/2, tell/2, tella/2: the device or a newly opened file, on no stack; null after the
// failure rule.
stream_object* open_stream(cell name, const char* path, open_mode mode);
// seen/1, told/1: closes the stream of a stream term: 1, or the failure rule for error 9.
int close_stream_term(cell c);
// close_all_streams: pops both stacks to index 0 closing every stream.
void close_all_streams();

// (Old, New) switches: the atom for Old, then the setter for New. New must be an atom, else
// error 9 regardless of file_error_switch; an unknown atom answers 0 and leaves the switch.
word kanji_mode_atom();
int set_kanji_mode(cell new_value);
word file_errors_atom();
int set_file_errors(cell new_value);
word echo_atom();
int set_echo(cell new_value);

// ---- formatted output (stream_format.cpp) -----------------------------------------------------
// printf-formatted text of any length written through the put method; a failed put raises
// error 3 whatever the file_error_switch.
void stream_vprintf(stream_object* s, const char* format, va_list ap);
void put_format(stream_object* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// put_format followed by the line end 31.
void put_line(stream_object* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
