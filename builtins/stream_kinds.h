// The kinds of stream: files (read, write, append) and pipes over raw descriptors with
// buffers of our own, the string stream, the edit stream's hooks, the devices con and nul;
// and what acts on one stream or on the log: the log stream, current_fp and seek.
#pragma once
#include <cstddef>
#include <cstdint>

#include "plat_save.h"
#include "stream.h"

// Made once by make_startup_streams / make_standard_streams; never freed.
extern stream_object* string_stream;
extern stream_object* edit_stream;
extern stream_object* con_stream;
extern stream_object* nul_stream;

// The string stream and the edit stream (start-up, before the atoms). Idempotent.
void make_startup_streams();
// con and nul, after the terminal's user stream exists; the top-level stacks are reset and
// engine reports (user_output.h) go to the user stream from now on. Idempotent.
void make_standard_streams();

// ---- files and pipes -------------------------------------------------------------------------
// A stream on the file `path` named by the atom `name`, or null when it cannot be opened (lst,
// prn and aux have no device here and never open). Output and append streams start at end.
stream_object* open_input_file(word name, const char* path);
stream_object* open_output_file(word name, const char* path);
stream_object* open_append_file(word name, const char* path);
// Stream `pipe` over a pipe end; the descriptor is closed when the record cannot be made.
// Output to a pipe is not buffered, so each request reaches the child at once.
stream_object* new_pipe_input_stream(int fd);
stream_object* new_pipe_output_stream(int fd);
// Writes out what a file or pipe output stream holds: false when the write fails.
bool flush_stream(stream_object* s);
// True for a file or pipe stream whose interrupted wait was left by a jump: every read of it
// raises error 2 and every write fails from then on, so a loop that reads on after an error
// must not read it again.
bool stream_is_broken(const stream_object* s);
// current_fp/2 and seek/2 on a stream term: error 9 (or failure) for a non-stream; 0 for a
// stream without a file. seek positions at 0 and then at n; neither touches the pushback
// or the end-of-input flag.
int stream_position(cell stream_term, int64_t* position);
int stream_seek(cell stream_term, int64_t n);
// The descriptor under a file or pipe stream, -1 for every other kind (a child process is
// given it as its standard input or output).
int stream_descriptor(stream_object* s);
// Bytes readable from an input file or pipe without waiting, counting what is buffered (1
// for a pipe whose writer has gone: the read gives the end at once); -1 for every other stream
// (no test is possible).
long stream_bytes_ready(stream_object* s);
// A request to a child goes out in one write: hold_pipe_output makes an unbuffered pipe
// output collect what is put (true), and does nothing to any other stream (false).
// release_pipe_output makes it unbuffered again and either writes out what it collected (false
// when the write fails) or drops it; a stream closed meanwhile has nothing to release.
bool hold_pipe_output(stream_object* s);
bool release_pipe_output(stream_object* s, bool send);

// ---- save streams --------------------------------------------------------------------------
// A text saved under a name goes into a new file beside it, which takes the name's place only
// when the whole text is written (plat_save.h gives the routes and the steps).
// open_save_stream begins the save of `path` (named by the atom `name`) and answers, for the
// route PLAT_SAVE_REPLACE, a file output stream on the new file: it writes as file output
// streams do (31 as LF) and is on no stack. Every other route answers null, *route saying why:
// PLAT_SAVE_IN_PLACE (not a regular file: the caller opens the name as tell/1 does) or
// PLAT_SAVE_REFUSED.
stream_object* open_save_stream(word name, const char* path, plat_save_route* route);
// True for a stream made by open_save_stream and not yet closed.
bool is_save_stream(const stream_object* s);
// Ends a save stream: what it holds is written out (checked), then the new file is synced,
// closed and renamed into the target's place. True when the target names the new text; false
// with the target as it was and the new file removed (or, when only the folder's sync failed,
// with the new text in place). The stream is closed either way. Its ordinary close (told/0,
// seen/1, close_all_streams) abandons the save instead: the new file is removed.
bool commit_save_stream(stream_object* s);
// Why the last save stream could not be opened or committed: "step: the system's text"; ""
// when the last one succeeded.
const char* save_failure_text();

// What a command that saves a text uses in place of tell/1 and told/0 (stream_save.cpp):
// save_tell(name, path) makes the current output, as tell/1 does, either a save stream on a new
// file (a regular file, or a name where nothing is yet) or, for a name tell/1 takes as a stream
// of its own (user, con, nul, edit, lst, prn, aux, a file already open for output) and for a
// target that is not a regular file (a FIFO, a device), what tell/1 itself gives. 1 on success;
// a refused name (one the user may not write, a folder, a folder where no new file can be
// made, a full output stack) is error 3, or 0 under nofileerrors, with nothing pushed; a
// non-atom is error 9 as for tell/1. The caller then writes the whole text to the current
// output and ends with exactly one of:
// - save_told(): pops the current output, which must be the one save_tell pushed. A save
//   stream is committed; any other is flushed and closed as told/0 does. 1 when the text is
//   in place; else error 3, or 0 under nofileerrors, with the target as it was (the stream is
//   popped either way).
// - save_abandon(): pops it without keeping anything: a save stream's new file is removed and
//   the target untouched (a stream tell/1 gave is closed as told/0 does: what reached a device
//   cannot be taken back).
// A long jump between the two (an error the caller does not catch) leaves the save stream on
// the output stack; the next close of it (told/0, or the abort's close_all_streams) abandons it.
int save_tell(cell name, const char* path);
int save_told();
void save_abandon();

// ---- the string stream -----------------------------------------------------------------------
// 8192 bytes. Writing appends at the written length; reading goes from its own position and
// gives the end (-1) past the written text. Writers call string_stream_clear, write, then
// string_stream_rewind to read back what they wrote.
constexpr int STRING_STREAM_BYTES = 8192;
void string_stream_clear();   // written length and read position := 0
void string_stream_rewind();  // read position := 0, pushback dropped
int string_stream_length();   // bytes written
const char* string_stream_text();  // the written bytes (not NUL-ended)
// Appends a NUL-ended text; error 3 when the buffer is full, whatever the switches.
void string_stream_puts(const char* text);

// ---- the edit stream -------------------------------------------------------------------------
// Inserts a code at the cursor of the current edit buffer (1), and reads the code after the
// cursor (26 at the end). Until the edit buffers exist the stream is an empty buffer.
extern int (*edit_insert_hook)(int code);
extern int (*edit_read_hook)();

// ---- log ---------------------------------------------------------------------------------
// log/0: prolog.log appended to. log/1: user and con are refused (error 3 or failure); edit
// is the edit stream; any other name a file appended to. A log being replaced is closed.
int open_default_log();
int open_log(cell name, const char* path);
// nolog/0: closes the log, if any.
void close_log();
// logging/1: the log stream's name, nul without one.
word logging_name();
