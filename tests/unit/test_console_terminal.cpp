// The full-screen console on a fake terminal: output with its shadow screen (wrapping,
// scrolling from the region's first row, tabs, backspace, fresh_line, the log copy), the
// prompts, the stop/start pause, and the line editor (templates, history, erase, the full
// line, interrupts by input mode, the end-of-file key); the screen-control predicates' bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "debugger.h"
#include "engine_modes.h"
#include "gui_terminal.h"
#include "interpreter.h"
#include "interrupt.h"
#include "screen_bodies.h"
#include "screen_preds.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "test_support.h"
#include "top_level.h"

namespace {

// Empty tag type thrown by the console_lost_hook that SetUp installs. ALostTerminalEndsTheRead
// scripts only 'a' and expects this type to escape line().
struct terminal_gone {};
// Counts the calls to console_interrupt_prompt_hook. SetUp resets it, and the interrupt tests
// compare it after a break in read, answer or key-wait mode.
int interrupt_prompts;
std::string log_text;

// Log put function that appends each code to log_text, turning NEWLINE_CODE into '\n' so the
// expected text reads plainly. It returns its code, and the log stays attached; a log built on
// stream_refuse_put is dropped instead.
int log_put(int code, stream_object*) {
  log_text += static_cast<char>(code == NEWLINE_CODE ? '\n' : code);
  return code;
}

// The fake terminal's break key. Among scripted keys it reaches the interrupt path, except in key
// mode or raw mode, where it is read as the code 3.
constexpr int BREAK = PLAT_FAKE_BREAK;
// ERASE and ENTER are backspace and carriage return. The others are the ASCII control codes whose
// editor roles the tests show: A copies the rest of the template, F copies one byte, E skips one,
// W inserts, Q erases the line and also restarts output, S stops output, U and N browse history, X
// lists it, and Z ends the input.
constexpr int ERASE = 8, ENTER = 13, CTRL_A = 1, CTRL_E = 5, CTRL_F = 6, CTRL_N = 14,
              CTRL_Q = 17, CTRL_S = 19, CTRL_U = 21, CTRL_W = 23, CTRL_X = 24, CTRL_Z = 26;

class ConsoleTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    intern_fixed_atoms(nullptr);
    make_startup_streams();
    // A 6-by-80 screen lets the scroll tests reach the bottom row after five line ends. The 80
    // columns match the width that shadow() reads.
    fake_ = plat_term_fake_open(6, 80, PLAT_CHARSET_SJIS);
    use_console_terminal(fake_);
    init_user_terminal();
    request_console_init();
    // Every put and get in the tests goes through this user stream, taken from the console after
    // it has been initialised.
    user_ = console_terminal.head.user;
    console_lost_hook = [] { throw terminal_gone{}; };
    console_interrupt_prompt_hook = [](frame*) { interrupt_prompts++; };
    interrupt_prompts = 0;
    interrupt_pending = 0;
    break_level = 0;
    // Puts on_interrupt_signal into break slot 0. ABreakWhileAKeyIsAwaited checks that this same
    // callback is back after raw mode.
    set_break_callback(0, on_interrupt_signal);
    open_console();
  }
  void TearDown() override {
    // Detaches the fake from the console before closing it, then resets the globals the tests
    // change.
    use_console_terminal(nullptr);
    plat_term_close(fake_);
    interrupt_pending = 0;
    debugging.debug_flag = 0;
    modes.system_mode = false;
    break_level = -1;
    EngineTest::TearDown();
  }
  // Returns the row as the fake terminal drew it, n bytes long. The 128-byte buffer holds the 80
  // columns.
  std::string row(int r) {
    char buf[128];
    int n = plat_term_fake_row(fake_, r, buf);
    return std::string(buf, size_t(n));
  }
  // The shadow row, trailing blanks dropped: what redisplay_screen would draw.
  std::string shadow(int r) {
    // When the row is all blanks, find_last_not_of gives npos, and npos + 1 wraps to 0, so the
    // whole row is erased and the result is "".
    std::string s(reinterpret_cast<char*>(console_terminal.shadow[r]), 80);
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  void put(const std::string& text) {
    // Bytes are taken as unsigned so that lead bytes such as 0x82 stay positive codes.
    for (unsigned char c : text) user_->put(c == '\n' ? NEWLINE_CODE : c, user_);
  }
  void keys(const std::vector<int>& k) { plat_term_fake_script(fake_, k.data(), int(k.size())); }
  void type(const std::string& text) {
    // Scripts one key per byte of text.
    for (unsigned char c : text) keys({c});
  }
  // The next line the user stream delivers, up to its line end (31) or the end (-1, "$").
  std::string line() {
    std::string s;
    for (;;) {
      int c = user_->get(nullptr, user_);
      // The "$" marks an input ended by end-of-file, so "ab$" differs from a line "ab" ended by
      // Enter.
      if (c == -1) return s + "$";
      if (c == NEWLINE_CODE) return s;
      s += static_cast<char>(c);
    }
  }
  int bells() {
    std::string log = plat_term_fake_log(fake_);
    int n = 0;
    // Searching on from p + 1 counts each "bell" entry in the fake's log once.
    for (size_t p = 0; (p = log.find("bell", p)) != std::string::npos; p++) n++;
    return n;
  }
  plat_term* fake_ = nullptr;
  stream_object* user_ = nullptr;
};

TEST_F(ConsoleTest, OutputKeepsTheShadowScreen) {
  struct Case {
    const char* name;
    int region_top;
    std::string text;
    std::vector<std::string> rows;  // rows 0..5
    int column, row;
  } cases[] = {
      {"81st character wraps", 0, std::string(81, 'x'), {std::string(80, 'x'), "x"}, 1, 1},
      {"line end on the bottom row scrolls the region", 2, "r0\nr1\nr2\nr3\nr4\nr5\n",
       {"r0", "r1", "r3", "r4", "r5", ""}, 0, 5},
      {"tab at 5 goes to 8", 0, "abcde\tX", {"abcde   X"}, 9, 0},
      {"tab at 8 goes to 16", 0, "abcdefgh\tX", {"abcdefgh        X"}, 17, 0},
      {"backspace at the corner stays", 0, "\b\bX", {"X"}, 1, 0},
      {"backspace from column 0 goes up", 0, "ab\n\bX", {"ab" + std::string(77, ' ') + "X"}, 0, 1},
      {"CR and vertical tab", 0, "abc\rX\vY", {"Xbc", " Y"}, 2, 1},
      {"form feed clears", 0, "abc\n\fZ", {"Z"}, 1, 0},
      {"Ctrl-Z writes nothing", 0, "a\x1A" "b", {"ab"}, 2, 0},
      {"ESC is data", 0, "\x1b[2J", {"\x1b[2J"}, 4, 0},
  };
  for (const Case& c : cases) {
    // The form feed clears the screen and homes the cursor, so each case starts from a blank
    // screen. region_top is set only after this clear.
    put("\f");
    console_terminal.region_top = c.region_top;
    put(c.text);
    for (int r = 0; r < 6; r++) {
      std::string want = r < int(c.rows.size()) ? c.rows[size_t(r)] : "";
      EXPECT_EQ(row(r), want) << c.name << " row " << r;
      EXPECT_EQ(shadow(r), want) << c.name << " shadow " << r;
    }
    EXPECT_EQ(console_terminal.column, c.column) << c.name;
    EXPECT_EQ(console_terminal.row, c.row) << c.name;
    int r, col;
    plat_term_cursor(fake_, &r, &col);
    // Folds row and column into one number, so a mismatch prints both in one message.
    EXPECT_EQ(r * 100 + col, c.row * 100 + c.column) << c.name << ": the console's cursor";
    console_terminal.region_top = 0;
  }
}

TEST_F(ConsoleTest, APairEndingTheBottomRowScrollsWhole) {
  // The five line ends put the cursor on the bottom row, and the 78 'a' bytes leave the pair at
  // columns 78 and 79. The line is then found on row 4, with row 5 empty.
  put("\n\n\n\n\n" + std::string(78, 'a') + "\x82\xA0");
  EXPECT_EQ(row(4), std::string(78, 'a') + "\x82\xA0");
  EXPECT_EQ(shadow(4), row(4));
  EXPECT_EQ(row(5), "");
  size_t n;
  const char* sent = plat_term_fake_sent(fake_, &n);
  EXPECT_NE(std::string(sent, n).find("\x82\xA0"), std::string::npos) << "drawn as one character";
}

TEST_F(ConsoleTest, FreshLineAndTheLog) {
  // At column 0 fresh_line moves nothing. After "ab" it goes to row 1, column 0.
  fresh_line();
  EXPECT_EQ(console_terminal.row, 0) << "nothing at column 0";
  put("ab");
  fresh_line();
  EXPECT_EQ(console_terminal.row, 1);
  EXPECT_EQ(console_terminal.column, 0);

  log_text.clear();
  console_terminal.head.log = new_stream(log_put, stream_refuse_get, stream_close_nothing,
                                         ATOM_USER, STREAM_NUL);
  put("x\n");
  EXPECT_EQ(log_text, "x\n");
  stream_object* failing = new_stream(stream_refuse_put, stream_refuse_get, stream_close_nothing,
                                      ATOM_USER, STREAM_NUL);
  console_terminal.head.log = failing;
  put("y");
  // The failing log is dropped after a single put, and "y" still reaches the screen, on row 2
  // after "ab" and "x".
  EXPECT_EQ(console_terminal.head.log, nullptr) << "a failing log is dropped";
  EXPECT_EQ(row(2), "y") << "and the dialogue goes on";
}

TEST_F(ConsoleTest, PromptsByModeDebugSystemModeAndLevel) {
  struct Case {
    int mode, level, debug;
    bool system;
    std::string shown;
  } cases[] = {
      {CONSOLE_MODE_QUERY, 0, 0, false, "| a"},  {CONSOLE_MODE_QUERY, 0, 1, false, "||a"},
      {CONSOLE_MODE_QUERY, 0, 0, true, "! a"},   {CONSOLE_MODE_QUERY, 0, 1, true, "!!a"},
      {CONSOLE_MODE_READ, 0, 0, false, "|: a"},  {CONSOLE_MODE_ANSWER, 0, 0, false, "a"},
      {CONSOLE_MODE_KEY, 0, 0, false, "a"},
  };
  for (const Case& c : cases) {
    put("\f");
    console_terminal.input_mode = c.mode;
    break_level = c.level;
    debugging.debug_flag = c.debug;
    modes.system_mode = c.system;
    type("a\r");
    EXPECT_EQ(line(), "a");
    EXPECT_EQ(row(0), c.shown) << c.mode << c.debug << c.system;
  }
  debugging.debug_flag = 0;
  modes.system_mode = false;
  put("\f");
  set_input_mode_query();
  // At a break level above 0, "[2]" is shown on a line of its own before the query prompt.
  break_level = 2;
  type("b\r");
  line();
  EXPECT_EQ(row(0), "[2]");
  EXPECT_EQ(row(1), "| b");
}

TEST_F(ConsoleTest, EndOfFileKeyEndsTheInput) {
  set_input_mode_read();
  keys({'a', 'b', CTRL_Z});
  EXPECT_EQ(line(), "ab$");
  // Ctrl-Z is echoed as "^Z", the input ends without a line end, and the cursor still moves to the
  // next row.
  EXPECT_EQ(row(0), "|: ab^Z");
  EXPECT_EQ(console_terminal.row, 1);
}

TEST_F(ConsoleTest, PauseKeepsTheKeysTypedMeanwhile) {
  for (int i = 0; i < 5; i++) put("line\n");
  keys({CTRL_S, 'a', CTRL_S});
  put("last\n");  // the first scroll waits; the stop key again lets one line out
  EXPECT_EQ(console_terminal.paused, 1);
  EXPECT_EQ(row(4), "last");
  keys({'b', CTRL_Q});
  put("more\n");  // still paused: waits for the start key
  EXPECT_EQ(console_terminal.paused, 0);
  // Only 'a' and 'b' went into the type-ahead; the stop and start keys are not stored.
  EXPECT_EQ(console_terminal.ahead_count, 2);
  set_input_mode_key();
  keys({ENTER});
  EXPECT_EQ(line(), "ab") << "the keys typed while paused are read later";
}

// The history listing's first line end on the bottom row waits on the pause; a break there goes
// through the line editor's callback, which leaves the pause to the waiting poll to end.
TEST_F(ConsoleTest, ABreakEndsAPauseTheHistoryListingWaitsOn) {
  set_input_mode_query();
  keys({'o', 'n', 'e', ENTER});
  EXPECT_EQ(line(), "one");
  for (int i = 0; i < 6; i++) put("line\n");
  keys({CTRL_S, CTRL_X, BREAK});
  // code_of yields the jump the call ended with. The break abandons the input, and the pause is
  // found ended afterwards.
  EXPECT_EQ(code_of([&] { line(); }), JMP_ABANDON_INPUT);
  EXPECT_EQ(console_terminal.paused, 0);
  EXPECT_EQ(row(3), "| ^X");
  EXPECT_EQ(row(4), "^C ABORT") << "the listing stops at the break";
  keys({'q', ENTER});
  EXPECT_EQ(line(), "q") << "no interrupt is left over for the next line";
}

TEST_F(ConsoleTest, TemplatesAndHistory) {
  set_input_mode_query();
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::string got;
  } cases[] = {
      {"typed", {'a', 'p', 'p', 'e', 'n', 'd', '(', 'X', ')', '.', ENTER}, "append(X)."},
      {"copy the rest", {CTRL_A, ENTER}, "append(X)."},
      {"overtype then copy", {'a', 'b', 'c', CTRL_A, ENTER}, "abcend(X)."},
      {"copy one, skip one", {CTRL_F, CTRL_E, CTRL_F, ENTER}, "ac"},
      {"erase moves the template back", {CTRL_F, CTRL_F, ERASE, CTRL_F, ENTER}, "ac"},
      {"erase on an empty line", {CTRL_E, ERASE, CTRL_F, ENTER}, "a"},
      {"insert keeps the template", {CTRL_W, 'x', 'y', CTRL_A, ENTER}, "xya"},
      {"erase line", {'q', CTRL_Q, CTRL_F, ENTER}, "x"},
      {"?- is not saved", {'?', '-', ENTER}, "?-"},
      {"browse", {CTRL_U, CTRL_U, CTRL_U, CTRL_N, ENTER}, "xya"},
  };
  // Each case's line is the template for the next one. For example, "abc" overtypes "app" in
  // "append(X).", and Ctrl-A then copies "end(X).", giving "abcend(X).".
  for (const Case& c : cases) {
    keys(c.keys);
    EXPECT_EQ(line(), c.got) << c.name;
  }
  // The line "xya" reached by browsing is stored again as the newest entry.
  EXPECT_STREQ(console_terminal.history[console_terminal.history_newest], "xya");
  EXPECT_EQ(bells(), 0);
}

TEST_F(ConsoleTest, HistoryEndsRingTheBell) {
  set_input_mode_query();
  keys({CTRL_U, CTRL_N, CTRL_X, 'z', ENTER});
  EXPECT_EQ(line(), "z");
  // With an empty history, Ctrl-U, Ctrl-N and Ctrl-X each ring the bell once. The 'z' typed
  // afterwards is still read as a line.
  EXPECT_EQ(bells(), 3) << "empty history: previous, next and list ring";
  for (const char* l : {"one", "two"}) {
    type(l);
    keys({ENTER});
    line();
  }
  put("\f");
  keys({'x', CTRL_X});
  EXPECT_EQ(code_of([&] { line(); }), JMP_ABANDON_INPUT) << "the list abandons the line";
  const char* listed[] = {"| x^X", "  HISTORY", " 1: two", " 2: one", " 3: z", ""};
  for (int r = 0; r < 6; r++) EXPECT_EQ(row(r), listed[r]);

  plat_term_fake_clear_log(fake_);
  keys({CTRL_U, CTRL_U, CTRL_U, ENTER});  // newest first
  EXPECT_EQ(line(), "z");
  EXPECT_EQ(bells(), 0);
  keys({CTRL_U, CTRL_U, CTRL_U, CTRL_U, CTRL_U, ENTER});  // z two one z, then the bell
  EXPECT_EQ(line(), "z");
  EXPECT_EQ(bells(), 1);
}

TEST_F(ConsoleTest, FullLinesAndCopiesStopAt256And255) {
  set_input_mode_query();
  type(std::string(256, 'y'));
  std::string got;
  for (int i = 0; i < 256; i++) got += static_cast<char>(user_->get(nullptr, user_));
  EXPECT_EQ(got, std::string(256, 'y'));
  // The 256th byte ended the line, so line_count is 0 and all 256 bytes are kept in history.
  // Copying that entry then stops at 255 bytes and rings the bell once.
  EXPECT_EQ(console_terminal.line_count, 0) << "the 256th byte ended the line, without a line end";
  EXPECT_EQ(std::string(console_terminal.history[console_terminal.history_newest]),
            std::string(256, 'y'));
  plat_term_fake_clear_log(fake_);
  keys({CTRL_A, ENTER});
  EXPECT_EQ(line(), std::string(255, 'y')) << "a copy stops at 255 bytes";
  EXPECT_EQ(bells(), 1);
}

TEST_F(ConsoleTest, InterruptsByInputMode) {
  set_input_mode_query();
  keys({'a', 'b', BREAK});
  EXPECT_EQ(code_of([&] { line(); }), JMP_ABANDON_INPUT);
  // In query mode the break echoes "^C ABORT", abandons the line and leaves no pushed-back keys.
  EXPECT_EQ(row(0), "| ab^C ABORT");
  EXPECT_EQ(console_terminal.key_back_count, 0);

  put("\f");
  set_input_mode_read();
  keys({'a', BREAK, 'b', ENTER});
  EXPECT_EQ(line(), "b");
  EXPECT_EQ(interrupt_prompts, 1);
  // In read mode the break calls the prompt hook, drops the 'a' typed so far and shows the read
  // prompt again, so only "b" is returned.
  EXPECT_EQ(row(0), "|: a^C|: b") << "the read prompt again";

  set_input_mode_answer();
  keys({BREAK});
  // In answer mode the break ends the input, which line() reports as "$".
  EXPECT_EQ(line(), "$");
  EXPECT_EQ(interrupt_prompts, 2);

  set_input_mode_key();
  keys({BREAK});
  EXPECT_EQ(user_->get(nullptr, user_), 3);

  set_input_mode_query();
  keys({'q', ENTER});
  EXPECT_EQ(line(), "q") << "the line editor's callback was put back each time";
  EXPECT_EQ(interrupt_pending, 0);
}

TEST_F(ConsoleTest, DoubleByteCharactersAreErasedWhole) {
  set_input_mode_read();
  // The first ERASE removes 'b' and the second removes both bytes of the pair 0x82 0xA0, so only
  // "c" is left.
  keys({0x82, 0xA0, 'b', ERASE, ERASE, 'c', ENTER});
  EXPECT_EQ(line(), "c");
  EXPECT_EQ(row(0), "|: c");
}

TEST_F(ConsoleTest, EchoKeyAndKeyBack) {
  struct { int code; const char* shown; } cases[] = {
      {127, "^?"}, {'a', "a"}, {3, "^C"}, {26, "^Z"}, {' ', "^40"}, {0x82, "^202"}};
  for (const auto& c : cases) {
    put("\f");
    echo_key(c.code, user_);
    EXPECT_EQ(row(0), c.shown) << c.code;
  }
  kanji_mode_switch = 1;
  // In kanji mode 0x82A0 is pushed as two bytes. 'x', pushed after it, is read first, and the lead
  // byte comes before the trail byte.
  EXPECT_EQ(push_key_back(0x82A0), 1);
  kanji_mode_switch = 0;
  EXPECT_EQ(push_key_back('x'), 1);
  set_input_mode_key();
  keys({ENTER});
  EXPECT_EQ(line(), "x\x82\xA0") << "the last pushed first; the lead byte before the trail";
  // The stack was emptied by the read above, so these pushes fill it exactly, and the next push is
  // refused with 0.
  for (int i = 0; i < CONSOLE_KEY_BACK_BYTES; i++) push_key_back('k');
  EXPECT_EQ(push_key_back('k'), 0) << "a full stack";
  flush_type_ahead(1);
  EXPECT_EQ(console_terminal.key_back_count, 0);
}

TEST_F(ConsoleTest, ALostTerminalEndsTheRead) {
  set_input_mode_read();
  keys({'a'});
  EXPECT_THROW(line(), terminal_gone);
}

}  // namespace

// ---- the screen-control predicates on the console ------------------------------------------
TEST_F(ConsoleTest, ClearingFromTheCursorAndTheCursorsVisibility) {
  install_screen_bodies();
  put("abc\ndef\nghi");
  // The column and row arguments count from 1. Here the cursor goes to column 1 of row 1, so
  // clearing to the end of the line leaves "d".
  console_goto(2, 2);
  EXPECT_EQ(d_cleol_0(nullptr, nullptr), SUCCEED);
  EXPECT_EQ(shadow(0) + "|" + shadow(1) + "|" + shadow(2), "abc|d|ghi");
  EXPECT_EQ(row(1), "d");
  console_goto(3, 1);
  EXPECT_EQ(d_cleos_0(nullptr, nullptr), SUCCEED);
  EXPECT_EQ(shadow(0) + "|" + shadow(1) + "|" + shadow(2), "ab||");
  EXPECT_EQ(row(0) + "|" + row(2), "ab|");
  // Column 2 of row 0, which console_goto(3, 1) set, folded into one number as 2 * 10 + 0.
  EXPECT_EQ(console_terminal.column * 10 + console_terminal.row, 20) << "the cursor stays";
  cell off[1] = {atom_cell(ATOM_OFF)};
  EXPECT_EQ(d_cursor_1(nullptr, off), SUCCEED);
  EXPECT_FALSE(plat_term_fake_cursor_visible(fake_));
  EXPECT_EQ(d_clear_0(nullptr, nullptr), SUCCEED);
  EXPECT_EQ(row(0) + shadow(0), "");
  EXPECT_EQ(console_terminal.column + console_terminal.row, 0);
  use_quiet_screen_bodies();
}

// A pair is looked at across the key-back stack and the type-ahead ring, stays to be read, and
// d_keylength/1 takes the waiting keys into the ring without the stop and start keys.
TEST_F(ConsoleTest, KeysAcrossTheKeySourcesInKanjiMode) {
  install_screen_bodies();
  kanji_mode_switch = 1;
  // The lead byte waits on the key-back stack while its trail 0xA0 is scripted, so the pair spans
  // both sources.
  push_key_back(0x82);
  keys({0xA0, CTRL_S, 'z', CTRL_Q});
  cell k[3] = {unbound_cell(), unbound_cell(), unbound_cell()};
  // Peeking leaves the pair in place, so the following keyin returns the same 0x82A0.
  EXPECT_EQ(d_keypeek_1(nullptr, &k[0]), SUCCEED);
  EXPECT_EQ(d_keyin_1(nullptr, &k[1]), SUCCEED);
  EXPECT_EQ(int_of(deref(k[0])), 0x82A0);
  EXPECT_EQ(int_of(deref(k[1])), 0x82A0);
  EXPECT_EQ(d_keylength_1(nullptr, &k[2]), SUCCEED);
  // Only 'z' was taken into the ring; the stop and start keys were consumed, and the console is
  // not paused.
  EXPECT_EQ(int_of(deref(k[2])), 1);
  EXPECT_EQ(console_terminal.paused, 0);
  kanji_mode_switch = 0;
  use_quiet_screen_bodies();
}

TEST_F(ConsoleTest, ABreakWhileAKeyIsAwaited) {
  install_screen_bodies();
  keys({BREAK, 'y'});
  cell k[2] = {unbound_cell(), unbound_cell()};
  // The break opens the interrupt dialogue, and the key wait then goes on to read 'y'.
  EXPECT_EQ(d_keyin_1(nullptr, &k[0]), SUCCEED);
  EXPECT_EQ(int_of(deref(k[0])), 'y') << "the key is awaited again after the dialogue";
  EXPECT_EQ(interrupt_prompts, 1);
  set_raw_mode(1);
  keys({BREAK});
  EXPECT_EQ(d_keyin_1(nullptr, &k[1]), SUCCEED);
  // In raw mode the break arrives as key 3 and no prompt is shown.
  EXPECT_EQ(int_of(deref(k[1])), 3) << "raw mode: the interrupt is a key";
  EXPECT_EQ(interrupt_prompts, 1);
  set_raw_mode(0);
  EXPECT_EQ(set_break_callback(0, on_interrupt_signal), on_interrupt_signal)
      << "the kept callback is back";
  use_quiet_screen_bodies();
}
