// The edit-buffer predicates: buffers and settings, cursor motion and offsets, marks,
// editing and the kill buffer, the code classes, window motion and searching
// (edit_window.cpp), and drawing the window, the title and the echo line (edit_display.cpp). Each body takes the caller's frame and the argument cells, so
// that the editor's own commands call it directly; the kernel rows call it through an entry
// that reads the arguments.
#pragma once
#include "frame.h"

#define EDIT_PRED(row, entry, arity, body) step body(frame* f, cell* args);
#include "edit_preds.def"
#undef EDIT_PRED

// Hands the bodies to their kernel rows and the buffer to the edit stream. A program runs it
// before start-up registers the kernel table; it may run again.
void connect_editor_layer();
