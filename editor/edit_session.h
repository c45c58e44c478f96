// An editing session: what edit/0 and edit/1 run once the current buffer has a store. The
// session binds the special keys, sets the engine's modes for editing, draws the window and
// runs the command loop; however it ends (the loop's end, or a long jump out of any of its
// steps, the key hooks' included), the modes, the console cursor, the user's kanji mode and
// the user's key bindings are put back, as far as the session had changed them.
#pragma once
#include "frame.h"

// Asserts the console cursor's place (d_pos/2) as the first clause of e_cupos/2.
void save_console_cursor(frame* f);
// Takes that clause back: the cursor goes below the window when the saved place lies in the
// window or on its title line, else to the saved place. Nothing moves when no place is saved.
void restore_console_cursor(frame* f);

// The session on the current buffer. kanji is a local-stack cell holding the user's kanji
// mode (on or off), which the session keeps in atom register 9 and puts back at the end.
// FAIL when the window cannot be opened, or when no key can be read (the buffers are kept).
step run_editor_session(frame* f, cell* kanji);
