// The full-screen console of the prolog and winlang programs: the terminal record behind the
// user stream, the console's set-up and modes, output with a shadow copy of the screen,
// scrolling and the stop/start pause, the sources of keys (key-back stack, type-ahead ring,
// the terminal), the break callbacks that turn Ctrl-C into the engine's interrupt, and the
// copy of the dialogue to the log. The line editor that fills the input line is at the end.
//
// The console is the full-screen terminal of the platform layer; it is opened (program mode,
// the alternate screen) at the first operation that touches it.
#pragma once
#include "plat_term.h"
#include "stream.h"

constexpr int CONSOLE_LINE_BYTES = 256;
constexpr int CONSOLE_KEY_BACK_BYTES = 256;
constexpr int CONSOLE_TYPE_AHEAD_BYTES = 256;
constexpr int HISTORY_LINES = 20;
constexpr int HISTORY_LINE_BYTES = 257;  // 256 bytes and the NUL
constexpr int EDITING_KEY_COUNT = 9;

enum console_input_mode : int {
  CONSOLE_MODE_QUERY = 0,   // a top-level query is typed
  CONSOLE_MODE_READ = 1,    // a builtin reads: the prompt atom is shown
  CONSOLE_MODE_ANSWER = 2,  // a key after an answer: an interrupt ends the input
  CONSOLE_MODE_KEY = 3,     // a single-key prompt: an interrupt arrives as key 3
};

// The nine editing keys of query mode, in the record's order.
enum editing_key : int {
  EDIT_COPY_ONE, EDIT_COPY_REST, EDIT_SKIP_ONE, EDIT_ERASE_LINE, EDIT_INSERT,
  EDIT_PREVIOUS, EDIT_NEXT, EDIT_SAVE, EDIT_LIST,
};

struct terminal_record {
  terminal_header head;           // user stream, prompt atom, log stream
  int width, height;              // the console's columns and rows (0 before it opens)
  int column, row;                // where the next character goes, 0-based
  int cursor_visible;
  int region_top;                 // rows above it stay when the screen scrolls
  int paused;                     // set by the stop key, cleared by the start key and breaks
  int input_mode;                 // console_input_mode
  int line_count;                 // bytes of the line not yet delivered
  unsigned char* read_ptr;        // the next of them
  unsigned char line[CONSOLE_LINE_BYTES];
  int interrupt_key, stop_key, start_key, eof_key, erase_key;
  int editing_keys[EDITING_KEY_COUNT];
  int key_back_count;             // the last byte pushed is read first
  unsigned char key_back[CONSOLE_KEY_BACK_BYTES];
  int ahead_count, ahead_read;    // keys taken from the console ahead of need, oldest first
  unsigned char ahead[CONSOLE_TYPE_AHEAD_BYTES];
  int history_newest;             // slot of the newest history line
  char history[HISTORY_LINES][HISTORY_LINE_BYTES];  // NUL-ended; "" is an empty slot
  unsigned char** shadow;         // height row pointers into one width x height block
  int raw;                        // the screen editor's raw mode
};
extern terminal_record console_terminal;

// ---- the state outside the record --------------------------------------------------------
// A break callback gets the event (0: Ctrl-C) and a flag. The handler of the real terminal
// runs it inside the signal handler: a callback only sets flags, swaps the slot and injects
// keys.
typedef void (*break_callback_fn)(int event, int flag);
// The slot's value that makes a break do nothing.
void ignore_break_event(int event, int flag);
extern volatile int break_seen;        // set by the waiting operations' callbacks
extern volatile int editor_break_flag; // key 7 seen by the key poll in raw mode

// The terminal the console runs on (the real one, or a fake in tests), before it is opened.
// The console is not allocated until the next operation that touches it.
void use_console_terminal(plat_term* t);
plat_term* console_plat_term();
// Called when the terminal fails in use: restores it, "\a%s: no terminal\n" and exit code 3.
// Tests replace it (it must not return).
extern void (*console_lost_hook)();
// The dialogue run by an interrupt while a builtin reads or an answer waits for its key.
extern void (*console_interrupt_prompt_hook)(frame* f);

// ---- set-up and modes ----------------------------------------------------------------------
int init_user_terminal();
void request_console_init();
void open_console();
bool console_allocated();
void console_cooked_mode();
void console_program_mode(int repaint);
void set_raw_mode(int flag);
void clear_output_pause();
void set_input_mode_query();
void set_input_mode_read();
void set_input_mode_answer();
void set_input_mode_key();

// ---- output --------------------------------------------------------------------------------
int user_put(int code, stream_object* s);
void scroll_up(terminal_record* t, int poll);
// The next key while output scrolls, or -1 (none waiting, or a break while waiting).
int poll_scroll_key(terminal_record* t, int wait);
void fresh_line();
void console_goto(int column, int row);  // 1-based, clamped
void console_write_byte(int byte);
void console_backspace();
void console_bell();
void redisplay_screen();
void blank_shadow_screen();
void get_screen_size(int* width, int* height);
int console_column();

// ---- input ---------------------------------------------------------------------------------
int user_get(frame* f, stream_object* s);
// What next_key answers for a break that reached it outside raw mode: the line editor treats
// it as the jump to its resume point.
constexpr int KEY_INTERRUPTED = -2;
// The next key already waiting, consumed: the key-back stack's top, else the type-ahead
// ring's oldest byte; -1 when neither holds one (a key is a byte, 0-255).
int take_waiting_key(terminal_record* t);
int next_key(terminal_record* t, stream_object* s);
int read_console_byte();
int console_flow_key(terminal_record* t, int c);
int push_key_back(int code);
// A byte at the end of the type-ahead ring; dropped when the ring is full.
void append_type_ahead(terminal_record* t, int c);
void flush_type_ahead(int also_key_back);
void discard_input_line();
int poll_console_keys();

// ---- breaks --------------------------------------------------------------------------------
int console_ctrl_handler(int event);
break_callback_fn set_break_callback(int signal_number, break_callback_fn callback);
void on_interrupt_signal(int event, int flag);
void keyin_break(int event, int flag);
// The callback keyin_break puts back; its installer keeps the one it replaced here.
extern break_callback_fn key_wait_saved_callback;
void scroll_poll_break(int event, int flag);

// ---- the line editor -----------------------------------------------------------------------
void edit_line(frame* f, terminal_record* t, stream_object* s);
void save_history_line(terminal_record* t);
void list_history(terminal_record* t, stream_object* s);
void log_line_buffer(terminal_record* t);
void echo_key(int code, stream_object* s);
void console_echo_char(terminal_record* t, int byte);
void line_editor_break(int event, int flag);
// The engine-thread half of a break that reached the line editor while it waited: the line
// to the log and ^C echoed, in the order the user sees (the callback itself only sets flags).
void finish_line_editor_break();
