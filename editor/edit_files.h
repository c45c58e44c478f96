// The editor's buffer and file commands after C-X: a new buffer in a free slot, freeing the
// current one, inserting or visiting a file, and writing the buffer to a file. Atom register
// B holds the file name of buffer B ([] for none); a visit sets it, a write only reads it.
// They run inside an editor session, whose nofileerrors makes a name that does not open a
// failure the commands report on the echo line.
#pragma once
#include <cstddef>

#include "frame.h"

// SUCCEED when written or when the user answered n to the overwrite question; FAIL
// after " ? cannot write" (and the bell), also for the ^Z refusal.
step write_buffer_to_file(frame* f, const char* name, size_t length);

// C-X C-B: the next buffer without a store becomes current and gets one of the size asked.
step select_free_buffer(frame* f);
// C-X C-C: frees the current buffer after a y, when another buffer has a store, and shows the
// nearest one before it that has one.
step free_current_buffer(frame* f);
// C-X TAB (visit false): a file's text inserted at the cursor, the cursor left at its start.
// C-X C-V (visit true): the buffer's text replaced by the file's, the cursor at the start,
// the file made the buffer's name.
step insert_file_into_buffer(frame* f, bool visit);
// C-X C-W: "Write file:" with the buffer's name as the input to accept or edit.
step write_file_command(frame* f);
