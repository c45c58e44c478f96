// The edit buffers, their shared state and the primitives: first use, stepping the cursor,
// display rows, insertion, the edit stream's reader and the Ctrl-G poll.
#include "edit_buffer.h"

#include <cstdlib>
#include <cstring>

#include "edit_console.h"
#include "errors.h"
#include "stream.h"

const char DEFAULT_EDITOR_TITLE[] = "Orvel-Prolog2 Editor (Version 1.0)";

// The state a process starts with: no buffer made, the screen taken as 100 x 100 until first
// use reads it, the bell on, searches folding case, a redisplay due.
static constexpr editor_state FRESH_EDITOR = {
    0, 0, 1, 0, 0, 0, DEFAULT_EDITOR_TITLE, {}, EDIT_BELL_BIT, 1, 100, 100,
};

edit_buffer edit_buffers[EDIT_BUFFER_COUNT];
editor_state editor = FRESH_EDITOR;
kill_buffer edit_kill;
search_string edit_search;
screen_image edit_screen;

// The smallest images, kept whatever the console reports.
constexpr uint32_t MIN_IMAGE_BYTES = 10000;
constexpr uint32_t MIN_ROW_BYTES = 104;
constexpr int MIN_SEARCH_CODES = 100;
// A TAB that crosses the last column puts up to seven blanks beyond it, then the end byte.
constexpr uint32_t ROW_SLACK = 8;

void reset_edit_buffers() {
  for (edit_buffer& b : edit_buffers) std::free(b.store.slot);
  std::free(edit_kill.code);
  std::free(edit_search.code);
  std::free(edit_screen.image);
  std::free(edit_screen.row);
  edit_kill = kill_buffer{};
  edit_search = search_string{};
  edit_screen = screen_image{};
  std::memset(edit_buffers, 0, sizeof edit_buffers);
  editor = FRESH_EDITOR;
}

// ---- codes and columns ---------------------------------------------------------------------
bool is_half_width_kana(int code) { return code >= 0xA1 && code <= 0xDF; }

bool is_word_code(int code) {
  if (is_double_byte_code(code) || is_half_width_kana(code)) return true;
  return (code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z');
}

bool is_edit_code(int code) { return (code >= 0 && code < 256) || is_double_byte_code(code); }

int32_t column_after(int32_t col, int code) {
  if (code == EDIT_LINE_END) return col;
  if (code == EDIT_TAB_CODE) return (col + 7) / 8 * 8 + 1;
  if (is_double_byte_code(code) || code < 32 || code == 127) return col + 2;
  return col + 1;
}

// ---- offsets ----------------------------------------------------------------------------------
uint32_t cursor_offset(const edit_buffer* b) { return b->gap_start - b->rows_before; }

uint32_t text_length(const edit_buffer* b) { return cursor_offset(b) + (b->store_end - b->gap_end); }

uint32_t walk_back_rows(const edit_buffer* b, uint32_t r, int32_t n, int32_t* walked) {
  int32_t k = 0;
  while (k < n && r > 0) {
    r = r - 1 - b->store.slot[r - 1];
    k++;
  }
  if (walked) *walked = k;
  return r;
}

bool text_holds_code(const edit_buffer* b, int code) {
  const uint16_t* t = b->store.slot;
  if (!t) return false;
  for (uint32_t i = b->gap_end; i < b->store_end; i++)
    if (t[i] == code) return true;
  for (uint32_t i = b->row_start; i < b->gap_start; i++)
    if (t[i] == code) return true;
  // The completed rows, each followed by its length word, walked back from the cursor's row.
  for (uint32_t r = b->row_start; r > 0;) {
    uint32_t start = r - 1 - t[r - 1];
    for (uint32_t i = start; i < r - 1; i++)
      if (t[i] == code) return true;
    r = start;
  }
  return false;
}

// Before the gap: the slot less the row-length words before it, counted down from the
// cursor's row, which has all rows_before words behind it.
uint32_t slot_offset(const edit_buffer* b, uint32_t slot) {
  if (slot >= b->gap_end) return cursor_offset(b) + (slot - b->gap_end);
  uint32_t r = b->row_start;
  uint32_t words = b->rows_before;
  while (slot < r && r > 0) {
    r = r - 1 - b->store.slot[r - 1];
    words--;
  }
  return slot - words;
}

// ---- first use --------------------------------------------------------------------------------
// Sizes the screen image, the display row and the search string for a console of w x h.
static void size_images(int w, int h) {
  uint64_t cells = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  uint32_t image = cells > MIN_IMAGE_BYTES ? static_cast<uint32_t>(cells) : MIN_IMAGE_BYTES;
  uint32_t row = static_cast<uint32_t>(w) + ROW_SLACK;
  if (row < MIN_ROW_BYTES) row = MIN_ROW_BYTES;
  int codes = w > MIN_SEARCH_CODES ? w : MIN_SEARCH_CODES;
  unsigned char* image_bytes = static_cast<unsigned char*>(std::calloc(image, 1));
  unsigned char* row_bytes = static_cast<unsigned char*>(std::calloc(row, 1));
  uint16_t* search_codes = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(codes), sizeof(uint16_t)));
  if (!image_bytes || !row_bytes || !search_codes) {
    std::free(image_bytes);
    std::free(row_bytes);
    std::free(search_codes);
    raise_error(ERR_MEMORY);
  }
  std::free(edit_screen.image);
  std::free(edit_screen.row);
  std::free(edit_search.code);
  edit_screen = screen_image{image_bytes, image, row_bytes, row};
  edit_search.code = search_codes;
  edit_search.capacity = codes;
}

static void set_window(edit_buffer* b, int w, int h) {
  b->window_height = h / 2;
  b->scroll_margin = b->window_height / 4;
  // A console without cells leaves the window unsized (width 0); a console too narrow for the
  // echo line gets the narrowest window that can still be left.
  b->window_width = w > 0 && w < EDIT_MIN_WINDOW_WIDTH ? EDIT_MIN_WINDOW_WIDTH : w;
  b->cursor_column = 1;
  b->cursor_row = 1;
  b->echo_column = 1;
  b->echo_row = 1;
  b->change_flag = 0;
  b->window_top = b->redisplay_from = 0;
}

int init_edit_buffers() {
  if (editor.first_use_done) return 0;
  int w = 0, h = 0;
  edit_console.get_screen_size(&w, &h);
  if (w < 0) w = 0;
  if (h < 0) h = 0;
  size_images(w, h);
  editor.screen_width = w;
  editor.screen_height = h;
  int current = editor.current_buffer;
  for (int i = 0; i < EDIT_BUFFER_COUNT; i++) {
    edit_buffer* b = &edit_buffers[i];
    if (!b->store.slot) {
      std::memset(b, 0, sizeof *b);
      set_window(b, w, h);
      continue;
    }
    // A store made before first use keeps its text: back to the start, which drops the row
    // words of the old layout, then forward again under the new window.
    editor.current_buffer = i;
    uint32_t offset = cursor_offset(b);
    while (step_cursor_back()) {
    }
    set_window(b, w, h);
    for (uint32_t k = 0; k < offset && step_cursor_forward(); k++) {
    }
  }
  editor.current_buffer = current;
  edit_kill.count = 0;
  editor.redisplay_flag = 1;
  editor.first_use_done = 1;
  return 1;
}

// ---- cursor -----------------------------------------------------------------------------------
uint32_t start_display_row(uint32_t pos) {
  edit_buffer* b = current_edit_buffer();
  b->rows_before++;
  b->store.slot[pos] = static_cast<uint16_t>(pos - b->row_start);
  pos++;
  b->row_start = pos;
  b->cursor_column = 1;
  b->cursor_row++;
  if (b->cursor_row > b->window_height) {
    b->cursor_row = b->scroll_margin + 1;
    b->window_top = walk_back_rows(b, b->row_start, b->scroll_margin, nullptr);
    b->redisplay_from = b->window_top;
    editor.redisplay_flag = 1;
  }
  return pos;
}

// The end of the text and the room are tested before anything moves, so a step that fails
// leaves the mark where it was: it follows its code only when the code moves.
int step_cursor_forward() {
  edit_buffer* b = current_edit_buffer();
  if (b->gap_end >= b->store_end) {
    editor.pending_edit_error = 0;
    return 0;
  }
  if (b->gap_end <= b->gap_start + 1) {
    editor.pending_edit_error = ERR_EDIT_FULL;
    return 0;
  }
  if (b->mark == b->gap_end) b->mark = b->gap_start;
  uint16_t code = b->store.slot[b->gap_end];
  b->store.slot[b->gap_start] = code;
  b->gap_end++;
  uint32_t pos = b->gap_start + 1;
  b->cursor_column = column_after(b->cursor_column, code);
  if (code == EDIT_LINE_END || b->cursor_column >= row_width(b)) pos = start_display_row(pos);
  b->gap_start = pos;
  return 1;
}

int step_cursor_back() {
  edit_buffer* b = current_edit_buffer();
  if (b->gap_start == 0) return 0;
  int32_t row = b->cursor_row;
  int32_t col = b->cursor_column - 1;
  bool reopened = false;
  if (b->gap_start == b->row_start) {
    // The cursor stands at the start of a display row: the row before is opened again.
    b->rows_before--;
    b->gap_start--;
    b->row_start = b->gap_start - b->store.slot[b->gap_start];
    if (b->redisplay_from > b->row_start) b->redisplay_from = b->row_start;
    row--;
    reopened = true;
    if (row <= 0) {
      int32_t walked = 0;
      row = 1;
      editor.redisplay_flag = 1;
      b->window_top = walk_back_rows(b, b->row_start, b->window_height - b->scroll_margin - 1, &walked);
      row += walked;
      b->redisplay_from = b->window_top;
    }
  }
  b->gap_start--;
  b->gap_end--;
  uint16_t code = b->store.slot[b->gap_start];
  b->store.slot[b->gap_end] = code;
  if (b->mark == b->gap_start) b->mark = b->gap_end;
  b->cursor_row = row;
  if (reopened || code == EDIT_TAB_CODE) {
    recompute_cursor_column();
  } else {
    if (is_double_byte_code(code) || code < 32 || code == 127) col--;
    b->cursor_column = col;
  }
  return 1;
}

void recompute_cursor_column() {
  edit_buffer* b = current_edit_buffer();
  int32_t col = 1;
  for (uint32_t s = b->row_start; s < b->gap_start; s++) col = column_after(col, b->store.slot[s]);
  b->cursor_column = col;
}

// ---- text -------------------------------------------------------------------------------------
int insert_code(int code) {
  if (!is_edit_code(code)) raise_error(ERR_EDIT_BAD_CODE);
  edit_buffer* b = current_edit_buffer();
  if (!b->store.slot || b->gap_start + 3 > b->gap_end) raise_error(ERR_EDIT_FULL);
  b->gap_end--;
  b->store.slot[b->gap_end] = static_cast<uint16_t>(code);
  editor.redisplay_flag = 1;
  step_cursor_forward();  // three free slots: it cannot fail
  return 1;
}

int read_edit_char() {
  edit_buffer* b = current_edit_buffer();
  if (b->mark <= b->gap_end) return EDIT_EOF_CODE;
  int code = b->store.slot[b->gap_end];
  if (!step_cursor_forward() && editor.pending_edit_error == ERR_EDIT_FULL) raise_error(ERR_EDIT_FULL);
  return code;
}

void poll_edit_interrupt() {
  if (editor.interrupt_poll_count++ % EDIT_POLL_INTERVAL != 0) return;
  edit_console.clear_editor_break();
  edit_console.poll_console_keys();
  if (!edit_console.editor_break_set()) return;
  edit_console.flush_type_ahead();
  edit_console.clear_editor_break();
  raise_error(ERR_EDIT_INTERRUPT);
}
