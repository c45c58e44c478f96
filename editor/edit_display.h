// The editor's display: the window of the current buffer drawn on the console through
// edit_console, the title line below it and the echo line below that. Redrawing compares
// each laid-out row with an image of what the console shows and writes only from the first
// column that differs.
#pragma once
#include <cstdint>

// Draws what changed since the last redisplay, when redisplay_flag is on. Stops when a key
// is waiting after a row that needed no output, leaving the flag on and the starting row
// as it was, so that the next call goes on from there. 1 when the window was completed
// (or nothing was due), 0 when it gave way to a key.
int redisplay_edit_buffer();

// Places the window so that the cursor's display row shows on window row n (n below 2:
// row 1); fewer rows above the cursor's than n - 1 put the first row of the text on top.
void show_cursor_row_at(int32_t n);

// Clears the window and the title line, writes the title, and makes the next redisplay
// draw every row in full.
void refresh_edit_window();

// The window height for e_init/1 and e_init/2: h when 1 <= h <= screen height - 2 (else
// the height stays), then raw mode, the echo line on row 1 and a refresh; the cursor's row
// is moved up onto the window when it lies below it.
void set_edit_window_height(int32_t h);
