// The eight edit buffers: gap buffers of 16-bit codes whose gap is always at the cursor, the
// text before the cursor kept with its division into display rows. Also the state shared by
// all buffers (the kill buffer, the search string, the screen image) and the primitives every
// editor predicate rests on. Everything works on the buffer editor.current_buffer.
//
// Slots of a store of N slots:
//   [0, gap_start)        the text before the cursor: each completed display row is its codes
//                         followed by one row-length word (the number of its code slots); the
//                         cursor's own row [row_start, gap_start) is open, without a word.
//   [gap_start, gap_end)  the gap.
//   [gap_end, store_end)  the text after the cursor, plain codes.
//   store_end = N - 1     never holds text.
// The row before a row start r has its length word L at r - 1 and starts at r - 1 - L.
// The mark designates a code slot outside the gap, or store_end for the end of the text.
#pragma once
#include <cstdint>

constexpr int EDIT_BUFFER_COUNT = 8;
constexpr int EDIT_TAB_CODE = 9;
constexpr int EDIT_LINE_END = 31;
constexpr int EDIT_EOF_CODE = 26;
constexpr uint32_t KILL_BUFFER_FIRST = 2048;  // codes, at the first kill
constexpr uint32_t KILL_BUFFER_STEP = 128;    // growth rounds up to a multiple of this
constexpr uint32_t KILL_BUFFER_LIMIT = 32768;  // a capacity this large is refused
constexpr int TITLE_COPY_SIZE = 32;
constexpr unsigned EDIT_BELL_BIT = 0x20;
// poll_edit_interrupt asks the console once every this many calls.
constexpr unsigned EDIT_POLL_INTERVAL = 1024;
// The narrowest window first use gives on a console: e_echo/1 keeps the last three columns
// of the echo line free, and a prefix sign with its key ("C-X " and a control key as ^ and
// its letter, six columns) must fit, or no prefix command could run, leaving the editor
// among them.
constexpr int32_t EDIT_MIN_WINDOW_WIDTH = 9;
// The width rows are cut at in an unsized window, 0 wide (every buffer before the editor's
// first use, and in a program without a console, the automation server's among them): text
// is then cut only at line ends and at the longest row a row-length word counts (65535
// slots), never into rows of one code.
constexpr int32_t EDIT_UNSIZED_ROW_WIDTH = 65536;

struct edit_text_store {
  uint16_t* slot;  // null: the buffer has no store
  uint32_t size;   // N
};

struct edit_buffer {
  int32_t cursor_column;     // display column of the cursor on its row, from 1
  int32_t cursor_row;        // window row of the cursor's display row, from 1
  uint32_t window_top;       // first slot of the row shown on window row 1
  uint32_t redisplay_from;   // first slot of the row the next redisplay starts at
  uint32_t row_start;        // first slot of the cursor's display row
  uint32_t gap_start;
  uint32_t gap_end;
  uint32_t store_end;
  uint32_t mark;
  uint32_t rows_before;      // row-length words in [0, gap_start)
  uint8_t change_flag;       // read and set by e_change/2 only
  int32_t window_height;
  int32_t scroll_margin;     // window_height / 4: rows kept beside the cursor on a scroll
  int32_t window_width;
  int32_t echo_column;
  int32_t echo_row;
  edit_text_store store;
};

struct editor_state {
  int current_buffer;
  int first_use_done;
  int redisplay_flag;
  int echo_pending;
  int pending_edit_error;       // why the last forward step failed: 0 end of text, 28 no room
  unsigned interrupt_poll_count;
  const char* window_title;     // the default title or title_copy
  char title_copy[TITLE_COPY_SIZE];
  unsigned editor_flags;        // EDIT_BELL_BIT: the bell switch
  int case_fold_switch;
  int screen_height;
  int screen_width;
};

// Shared by all buffers; never freed, only emptied.
struct kill_buffer {
  uint16_t* code;
  uint32_t count;
  uint32_t capacity;
};

// The last search text. Sized at first use to hold a row of the widest window.
struct search_string {
  uint16_t* code;
  int capacity;
  int length;
};

// What the console shows of the window (row r from 1 at byte (r - 1) * window_width), and
// the display row being built. Sized at first use from the console.
struct screen_image {
  unsigned char* image;
  uint32_t image_size;
  unsigned char* row;
  uint32_t row_size;
};

extern edit_buffer edit_buffers[EDIT_BUFFER_COUNT];
extern editor_state editor;
extern kill_buffer edit_kill;
extern search_string edit_search;
extern screen_image edit_screen;
extern const char DEFAULT_EDITOR_TITLE[];

inline edit_buffer* current_edit_buffer() { return &edit_buffers[editor.current_buffer]; }

// The column at which b's display rows end: its window's width, or EDIT_UNSIZED_ROW_WIDTH
// for an unsized window (width 0).
inline int32_t row_width(const edit_buffer* b) {
  return b->window_width > 0 ? b->window_width : EDIT_UNSIZED_ROW_WIDTH;
}

// The state a process starts with: every buffer zero and without a store, the kill buffer
// and the images released. Start-up needs nothing more; tests reset with it.
void reset_edit_buffers();

// First use: reads the console size, sizes the images, gives every buffer its window (at
// least EDIT_MIN_WINDOW_WIDTH wide on a console, unsized without one). A buffer that already
// has a store keeps it and its text, laid out again for the window.
// 1 after setting up, 0 when already done. Error 16 when the images cannot be allocated.
int init_edit_buffers();

// ---- codes and columns ---------------------------------------------------------------------
bool is_half_width_kana(int code);
// A double-byte code, a letter or digit below 256, or a half-width katakana byte.
bool is_word_code(int code);
// A code insertion accepts: below 256, or a valid double-byte code.
bool is_edit_code(int code);
// The column after the code at column col (31 leaves it unchanged).
int32_t column_after(int32_t col, int code);

// ---- cursor -----------------------------------------------------------------------------------
// 1 moved; 0 not moved, pending_edit_error saying why (0 end of text, 28 no room).
int step_cursor_forward();
// 1 moved; 0 at the start of the text.
int step_cursor_back();
// Ends the cursor's display row at the gap position pos; answers the position after the
// row-length word. Scrolls the window forward when the new row is below it.
uint32_t start_display_row(uint32_t pos);
void recompute_cursor_column();

// ---- text -------------------------------------------------------------------------------------
// Inserts code at the cursor, the cursor after it: 1. Error 27 for a code it cannot hold,
// 28 when the store has no room; nothing changes then.
int insert_code(int code);
// The code after the cursor, the cursor moving past it, while the mark lies beyond the
// cursor; else 26. Error 28 when the step finds no room.
int read_edit_char();
// True when a code of b's text equals code; the row-length words among the slots are not
// text. A text holding 26, which every reader takes for the end, cannot be copied out whole.
bool text_holds_code(const edit_buffer* b, int code);
// Raises error 31 when Ctrl-G was typed; asks the console only every EDIT_POLL_INTERVAL calls.
void poll_edit_interrupt();

// ---- offsets ----------------------------------------------------------------------------------
uint32_t cursor_offset(const edit_buffer* b);
uint32_t text_length(const edit_buffer* b);
// The offset of a code slot outside the gap (or store_end).
uint32_t slot_offset(const edit_buffer* b, uint32_t slot);
// The offset of the start of the cursor's logical line (after the last line end before the
// cursor, or 0), and of the first line end at or after the cursor (or the text's length).
uint32_t line_start_offset(const edit_buffer* b);
uint32_t line_end_offset(const edit_buffer* b);
// The row start reached walking back at most n display rows from row start r (stopping at
// slot 0); *walked, when given, receives the rows walked.
uint32_t walk_back_rows(const edit_buffer* b, uint32_t r, int32_t n, int32_t* walked);
