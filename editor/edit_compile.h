// Compiling the buffer: its whole text written to a temporary source in the current
// directory, compiled to byte code by the external compiler, loaded, and both temporary
// files deleted.
#pragma once
#include "frame.h"

// C-X C-L: the buffer compiled and loaded, the cursor and the mark put back where they were
// (also when the compile fails). SUCCEED when loaded; FAIL (with the bell) when the source
// cannot be written, when a byte-code file left from before cannot be deleted, or when the
// compiler fails or writes no file; errors of the load pass on.
step compile_buffer_command(frame* f);
