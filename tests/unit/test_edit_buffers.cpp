// The edit buffers under a console of a chosen size: display columns and rows, scrolling, the
// room a store gives, the rationed Ctrl-G poll, the kill buffer's growth, and a store made
// before first use laid out again for the window.
#include <string>

#include "adapters.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_console.h"
#include "edit_preds.h"
#include "errors.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

// A console of a set size whose key poll can be scripted to see Ctrl-G.
struct fake_console {
  int width, height;
  int polls;       // console polls so far
  int break_poll;  // the poll at which Ctrl-G arrives; 0 never
  int break_flag;
  int flushes;
};
fake_console fake;

void fake_size(int* w, int* h) {
  *w = fake.width;
  *h = fake.height;
}
int fake_poll() {
  if (++fake.polls == fake.break_poll) fake.break_flag = 1;
  return fake.polls == fake.break_poll;
}
int fake_break_set() { return fake.break_flag; }
void fake_clear_break() { fake.break_flag = 0; }
void fake_flush() { fake.flushes++; }
void fake_raw(int) {}

class EditBufferTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    reset_edit_buffers();
    connect_editor_layer();
    fake = fake_console{};
    use_stdio_edit_console();  // draws nothing
    edit_console.get_screen_size = fake_size;
    edit_console.poll_console_keys = fake_poll;
    edit_console.editor_break_set = fake_break_set;
    edit_console.clear_editor_break = fake_clear_break;
    edit_console.flush_type_ahead = fake_flush;
    edit_console.set_raw_mode = fake_raw;
    f_ = frame{};
    entry_check(&f_);
  }
  void TearDown() override {
    reset_edit_buffers();
    use_stdio_edit_console();
    EngineTest::TearDown();
  }

  // A window of width columns and height rows (the console is twice as high), and a store.
  void open_window(int width, int height, word slots) {
    fake.width = width;
    fake.height = 2 * height;
    ASSERT_EQ(init_edit_buffers(), 1);
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(slots)}), SUCCEED);
  }
  step call(int row, std::initializer_list<cell*> args) {
    return call_builtin(&f_, kernel_builtin_rows[row].entry, args);
  }
  int error_of(int row, std::initializer_list<cell*> args) {
    return code_of([&] { call(row, args); });
  }
  // Inserts the bytes of codes, a lead byte joined with the byte after it.
  static void insert(const std::string& codes) {
    for (size_t i = 0; i < codes.size(); i++) {
      int c = static_cast<unsigned char>(codes[i]);
      if (is_lead_byte(c) && i + 1 < codes.size()) c = c * 256 + static_cast<unsigned char>(codes[++i]);
      insert_code(c);
    }
  }
  static std::string text() {
    edit_buffer* b = current_edit_buffer();
    uint32_t at = cursor_offset(b), mark = b->mark;
    while (step_cursor_back()) {
    }
    b->mark = b->store_end;
    std::string s;
    for (int c; (c = read_edit_char()) != EDIT_EOF_CODE;) {
      if (c > 255) s.push_back(static_cast<char>(c >> 8));
      s.push_back(static_cast<char>(c & 0xFF));
    }
    while (cursor_offset(b) > at) step_cursor_back();
    b->mark = mark;
    return s;
  }
  static edit_buffer* buf() { return current_edit_buffer(); }

  frame f_{};
};

// Codes placed on a fresh row of a window: the rows they ended and the column reached.
TEST_F(EditBufferTest, ColumnsAndRowEnds) {
  struct row_case {
    int width;
    std::string codes;  // "K" stands for a double-byte code
    uint32_t rows;
    int32_t column;
  } cases[] = {
      {10, "aaaaaaaaa", 1, 1},   // 9 codes end a row of 10 columns
      {10, "aaaaaaaa", 0, 9},
      {10, "aaaaaaaK", 1, 1},    // a double-byte code at column 8 reaches 10
      {10, "aaaaaaK", 0, 9},
      {10, "\t", 0, 9},          // tab stops 1, 9, 17, ...
      {10, "a\t", 0, 9},
      {20, "\t\t", 0, 17},
      {10, "\t\t", 1, 1},
      {10, "\x01", 0, 3},        // a control code takes two columns
      {10, "\x7f", 0, 3},
      {10, "ab\x1f", 1, 1},      // a line end ends the row and takes no column
      {0, "aaaaaaaaaaaa", 0, 13},  // no console, no window: rows end only at line ends
      {0, "ab\x1f", 1, 1},
      {4, "aaaaaaa", 0, 8},      // a console too narrow for the echo line: a window 9 wide
      {4, "aaaaaaaa", 1, 1},
  };
  for (const row_case& c : cases) {
    reset_edit_buffers();
    open_window(c.width, 8, 100);
    for (char k : c.codes) insert_code(k == 'K' ? 0x82A0 : static_cast<unsigned char>(k));
    EXPECT_EQ(buf()->rows_before, c.rows) << c.width << " " << c.codes;
    EXPECT_EQ(buf()->cursor_column, c.column) << c.width << " " << c.codes;
  }
}

// A back step from column 1 reopens the row before: the cursor lands before its last code and
// the column is counted again from the row's start.
TEST_F(EditBufferTest, BackStepReopensTheRowBefore) {
  open_window(10, 8, 100);
  insert("a\tb");  // a, a tab to column 9, b: the row ends at column 10
  insert("xy");
  EXPECT_EQ(buf()->cursor_row, 2);
  EXPECT_EQ(buf()->cursor_column, 3);
  ASSERT_TRUE(step_cursor_back() && step_cursor_back());
  EXPECT_EQ(buf()->cursor_column, 1);
  ASSERT_TRUE(step_cursor_back());
  EXPECT_EQ(buf()->cursor_row, 1);
  EXPECT_EQ(buf()->rows_before, 0u);
  EXPECT_EQ(buf()->cursor_column, 9) << "before the b after the tab";
  ASSERT_TRUE(step_cursor_back());
  EXPECT_EQ(buf()->cursor_column, 2) << "a tab stepped over is counted again";
  insert_code(0x82A0);
  ASSERT_TRUE(step_cursor_back());
  EXPECT_EQ(buf()->cursor_column, 2) << "a double-byte code gives back two columns";
  EXPECT_EQ(text(), "a\x82\xa0\tbxy");
}

// Height 8 keeps a margin of 2: forward off row 8 lands on row 3, back off row 1 on row 6.
TEST_F(EditBufferTest, ScrollingKeepsTheMargin) {
  open_window(10, 8, 200);
  insert(std::string(7, '\x1f'));
  EXPECT_EQ(buf()->cursor_row, 8);
  editor.redisplay_flag = 0;
  insert_code(31);
  EXPECT_EQ(buf()->cursor_row, 3);
  EXPECT_EQ(slot_offset(buf(), buf()->window_top), 6u) << "two rows above the cursor's";
  EXPECT_EQ(buf()->redisplay_from, buf()->window_top);
  insert(std::string(12, '\x1f'));  // 20 rows, the cursor on the 21st
  ASSERT_EQ(buf()->cursor_row, 3 + 12 - 6 * 2) << "scrolled twice more";
  while (buf()->cursor_row > 1) ASSERT_TRUE(step_cursor_back());
  uint32_t top_row = cursor_offset(buf());
  ASSERT_TRUE(step_cursor_back());
  EXPECT_EQ(buf()->cursor_row, 6);
  EXPECT_EQ(slot_offset(buf(), buf()->window_top), top_row - 6);
  EXPECT_EQ(buf()->redisplay_from, buf()->window_top);
  while (step_cursor_back()) {
  }
  EXPECT_EQ(buf()->cursor_row, 1) << "no rows above the first";
  EXPECT_EQ(buf()->window_top, 0u);
}

// A store of N slots holds N - 3 codes while no row ends, fewer as rows end; a full store
// refuses the code with 28 and keeps its text.
TEST_F(EditBufferTest, RoomOfAStore) {
  struct room_case {
    int width;
    word slots;
    int codes;
  } cases[] = {{200, 10, 7}, {200, 4, 1}, {0, 10, 7}, {9, 12, 8}};
  for (const room_case& c : cases) {
    reset_edit_buffers();
    open_window(c.width, 8, c.slots);
    int n = 0;
    while (code_of([] { insert_code('a'); }) == 0) n++;
    EXPECT_EQ(n, c.codes) << c.width << " " << c.slots;
    EXPECT_EQ(text_length(buf()), static_cast<uint32_t>(n));
    EXPECT_EQ(code_of([] { insert_code('b'); }), ERR_EDIT_FULL);
    EXPECT_EQ(text(), std::string(n, 'a'));
  }
  EXPECT_EQ(code_of([] { insert_code(256); }), ERR_EDIT_BAD_CODE);
  EXPECT_EQ(code_of([] { insert_code(0x827F); }), ERR_EDIT_BAD_CODE);
}

// A long motion asks the console a few hundred times, not once per code; a Ctrl-G seen by a
// poll stops it with 31 and empties the type-ahead.
TEST_F(EditBufferTest, CtrlGPollIsRationed) {
  const uint32_t n = 200000;
  open_window(100, 10, 210000);
  for (uint32_t i = 0; i < n; i++) insert_code('a' + i % 26);
  fake.polls = 0;
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
  EXPECT_GT(fake.polls, 0);
  EXPECT_LT(fake.polls, 400);
  fake.break_poll = fake.polls + 3;
  EXPECT_EQ(error_of(ROW_bi_e_jump_1_150, {new_int(n)}), ERR_EDIT_INTERRUPT);
  EXPECT_EQ(fake.polls, fake.break_poll) << "stopped at the poll that saw the key";
  EXPECT_GT(cursor_offset(buf()), 0u);
  EXPECT_LT(cursor_offset(buf()), 3 * EDIT_POLL_INTERVAL);
  EXPECT_EQ(fake.flushes, 1);
  EXPECT_EQ(fake.break_flag, 0);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(n)}), SUCCEED) << "the flag was cleared";
}

// The kill buffer starts at 2048 codes, grows to multiples of 128 and refuses a capacity of
// 32768 before its count changes.
TEST_F(EditBufferTest, KillBufferGrowsInSteps) {
  open_window(100, 10, 40000);
  for (int i = 0; i < 33000; i++) insert_code('k');
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
  struct kill_case {
    word n;
    int error;
    uint32_t count, capacity;
  } cases[] = {
      {2048, 0, 2048, 2048},
      {1, 0, 2049, 2176},
      {32640 - 2049, 0, 32640, 32640},
      {1, ERR_KILL_FULL, 32640, 32640},
      {33001, ERR_KILL_SHORT, 32640, 32640},
  };
  for (const kill_case& c : cases) {
    EXPECT_EQ(error_of(ROW_bi_e_kill_1_154, {new_int(c.n)}), c.error) << c.n;
    EXPECT_EQ(edit_kill.count, c.count) << c.n;
    EXPECT_EQ(edit_kill.capacity, c.capacity) << c.n;
  }
  EXPECT_EQ(text_length(buf()), 33000u) << "killing copies, the text stays";
  ASSERT_EQ(call(ROW_bi_e_kill_0_155, {}), SUCCEED);
  EXPECT_EQ(edit_kill.count, 0u);
  EXPECT_EQ(edit_kill.capacity, 32640u);
}

// A store made and written before first use keeps its text, cursor and mark, laid out again
// for the window the console gives.
TEST_F(EditBufferTest, StoreMadeBeforeFirstUseIsLaidOutAgain) {
  ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(100)}), SUCCEED);
  insert("abcdef");
  EXPECT_EQ(buf()->rows_before, 0u) << "no window yet: rows end only at line ends";
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(4)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(2)}), SUCCEED);
  fake.width = 20;
  fake.height = 16;
  ASSERT_EQ(call(ROW_bi_e_edit_0_105, {}), SUCCEED);
  EXPECT_EQ(buf()->window_width, 20);
  EXPECT_EQ(buf()->window_height, 8);
  EXPECT_EQ(buf()->scroll_margin, 2);
  EXPECT_EQ(buf()->rows_before, 0u);
  EXPECT_EQ(cursor_offset(buf()), 2u);
  EXPECT_EQ(buf()->cursor_column, 3);
  EXPECT_EQ(buf()->cursor_row, 1);
  EXPECT_EQ(slot_offset(buf(), buf()->mark), 4u);
  EXPECT_EQ(text(), "abcdef");
  EXPECT_EQ(init_edit_buffers(), 0) << "once per process";
}

// Before first use (and without a console) the window is unsized: a store of 65536 slots, the
// automation server's capture buffer, holds 65533 codes, no row being cut; a row longer than
// a row-length word can count is cut at 65535 codes, and its word walks back.
TEST_F(EditBufferTest, UnsizedWindowCutsNoRowOfOneCode) {
  ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(65536)}), SUCCEED);
  int n = 0;
  while (code_of([] { insert_code('a'); }) == 0) n++;
  EXPECT_EQ(n, 65533);
  EXPECT_EQ(buf()->rows_before, 0u);
  ASSERT_EQ(call(ROW_bi_e_free_0_162, {}), SUCCEED);

  ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(70000)}), SUCCEED);
  for (int i = 0; i < 65536; i++) insert_code('a');
  EXPECT_EQ(buf()->rows_before, 1u);
  EXPECT_EQ(buf()->store.slot[65535], 65535u) << "the row-length word";
  EXPECT_EQ(buf()->cursor_column, 2);
  EXPECT_EQ(walk_back_rows(buf(), buf()->row_start, 1, nullptr), 0u);
  EXPECT_EQ(text_length(buf()), 65536u);
}

// The offset of a mark before the cursor is found by walking the rows back.
TEST_F(EditBufferTest, MarkBeforeTheCursorAcrossRows) {
  open_window(9, 8, 100);
  insert("abcdefghijklmnopqrstuvwxyz");  // rows of eight codes
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(4)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_mark_0_148, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(26)}), SUCCEED);
  EXPECT_EQ(buf()->rows_before, 3u);
  cell* p = new_var();
  ASSERT_EQ(call(ROW_bi_e_mark_1_147, {p}), SUCCEED);
  EXPECT_EQ(int_of(deref(*p)), 4);
  cell* w = new_var();
  ASSERT_EQ(call(ROW_bi_e_pword_1_152, {w}), SUCCEED);
  EXPECT_EQ(int_of(deref(*w)), 0) << "one word across four rows";
}

// A search list of the bytes of text, each a number.
cell* byte_list(const std::string& text) {
  cell* tail = new_atom(ATOM_NIL);
  for (size_t i = text.size(); i-- > 0;) tail = new_list({new_int(static_cast<unsigned char>(text[i]))}, tail);
  return tail;
}

// Searches on a window 10 columns wide: where each leaves the cursor, or the error it raises.
TEST_F(EditBufferTest, SearchTable) {
  struct search_case {
    const char* text;
    uint32_t from;
    bool forward;
    std::string what;
    int fold;       // case folding switch
    int result;     // SUCCEED, FAIL or an error code
    uint32_t at;    // cursor offset afterwards
  } cases[] = {
      {"xabyab", 0, true, "ab", 1, SUCCEED, 3},
      {"xabyab", 3, true, "ab", 1, SUCCEED, 6},
      {"xabyab", 6, true, "ab", 1, FAIL, 6},
      {"xabyab", 4, true, "zz", 1, FAIL, 6},       // a failed search ends at the end
      {"xabyab", 3, false, "ab", 1, SUCCEED, 1},
      {"xabyab", 4, false, "ab", 1, SUCCEED, 1},   // a match at the cursor is not found
      {"xabyab", 1, false, "ab", 1, FAIL, 0},
      {"x\x82\xa0yz", 0, true, "\x82\xa0y", 1, SUCCEED, 3},
      {"x\x82\xa0z\x82\xa0yz", 0, true, "\x82\xa0y", 1, SUCCEED, 5},
      {"x\x82\xa0yz", 4, false, "\x82\xa0y", 1, SUCCEED, 1},
      {"xyz", 0, true, "y\x82", 1, SUCCEED, 2},     // a lone last lead byte is dropped
      {"xabcx", 0, true, "ABC", 1, SUCCEED, 4},
      {"xabcx", 0, true, "ABC", 0, FAIL, 5},
      {"xabcx", 5, false, "aBc", 1, SUCCEED, 1},
      {"xabcx", 0, true, "abcdefghijk", 1, ERR_SEARCH_TOO_LONG, 0},  // 11 codes, 10 columns
      {"xabcabcabcab", 0, true, "abcabcabca", 1, SUCCEED, 11},      // exactly the width
  };
  for (const search_case& c : cases) {
    reset_edit_buffers();
    open_window(10, 8, 100);
    insert(c.text);
    ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(c.from)}), SUCCEED);
    editor.case_fold_switch = c.fold;
    int row = c.forward ? ROW_bi_e_fsearch_1_158 : ROW_bi_e_bsearch_1_159;
    cell* list = byte_list(c.what);
    int error = error_of(row, {list});
    int got = error ? error : call(row, {list});
    if (error == 0) {  // run once more from the same place to see the result
      ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(c.from)}), SUCCEED);
      got = call(row, {list});
    }
    EXPECT_EQ(got, c.result) << c.text << " " << c.what << " from " << c.from;
    EXPECT_EQ(cursor_offset(buf()), c.at) << c.text << " " << c.what << " from " << c.from;
    EXPECT_EQ(text(), c.text);
  }
  EXPECT_EQ(error_of(ROW_bi_e_fsearch_1_158, {new_atom(ATOM_ON)}), ERR_TYPE);
  EXPECT_EQ(error_of(ROW_bi_e_bsearch_1_159, {new_list({new_int('a')}, new_int(1))}), ERR_TYPE);
  EXPECT_EQ(call(ROW_bi_e_fsearch_1_158, {new_atom(ATOM_NIL)}), SUCCEED);
}

// Up and down on a 10-column window with the rows abcdefghi | jk^ | ab^ | abcdefg (^ the
// line end): the goal column is kept across the shorter rows, and the cursor stops before a
// line end.
TEST_F(EditBufferTest, UpAndDownKeepTheGoalColumn) {
  open_window(10, 8, 200);
  insert("abcdefghijk\x1f" "ab\x1f" "abcdefg");
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(6)}), SUCCEED);
  struct motion_case {
    bool down;
    int col;
    int result;
    uint32_t at;
    int32_t column, row;
  } cases[] = {
      {true, 7, SUCCEED, 11, 3, 2},
      {true, 7, SUCCEED, 14, 3, 3},
      {true, 7, SUCCEED, 21, 7, 4},
      {false, 7, SUCCEED, 14, 3, 3},
      {false, 7, SUCCEED, 11, 3, 2},
      {false, 7, SUCCEED, 6, 7, 1},
      {false, 7, FAIL, 0, 1, 1},     // no row above: stopped at the start
      {true, 20, SUCCEED, 11, 3, 2},
      {true, 20, SUCCEED, 14, 3, 3},
      {true, 20, FAIL, 22, 8, 4},    // the last row is shorter than the goal
      {true, 1, FAIL, 22, 8, 4},     // no row below: stays at the end
  };
  for (const motion_case& c : cases) {
    int row = c.down ? ROW_bi_e_down_1_145 : ROW_bi_e_up_1_146;
    SCOPED_TRACE(testing::Message() << (c.down ? "down " : "up ") << c.col << " to " << c.at);
    EXPECT_EQ(call(row, {new_int(c.col)}), c.result);
    EXPECT_EQ(cursor_offset(buf()), c.at);
    EXPECT_EQ(buf()->cursor_column, c.column);
    EXPECT_EQ(buf()->cursor_row, c.row);
  }
}

// A goal column that only a step ending the row would reach: the cursor stays on the row
// instead of passing onto the one below.
TEST_F(EditBufferTest, UpStaysOnTheRowAboveAWideLastCode) {
  open_window(10, 8, 100);
  insert("abcdefg\x82\xa0" "123456789");  // the double-byte code at column 8 ends row 1
  ASSERT_EQ(buf()->rows_before, 2u);
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(16)}), SUCCEED);
  ASSERT_EQ(buf()->cursor_column, 9);
  ASSERT_EQ(call(ROW_bi_e_up_1_146, {new_int(9)}), SUCCEED);
  EXPECT_EQ(cursor_offset(buf()), 7u);
  EXPECT_EQ(buf()->cursor_row, 1);
  EXPECT_EQ(buf()->cursor_column, 8);
}

// Height 8 (margin 2), one line end per row: a window forward shows the row below the window
// on row 3, a window back puts the row above the window top on row 6.
TEST_F(EditBufferTest, NextAndPreviousWindows) {
  open_window(10, 8, 200);
  insert(std::string(20, '\x1f'));
  ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(0)}), SUCCEED);
  editor.redisplay_flag = 0;
  ASSERT_EQ(call(ROW_bi_e_next_0_136, {}), SUCCEED);
  EXPECT_EQ(cursor_offset(buf()), 8u);
  EXPECT_EQ(buf()->cursor_row, 3);
  EXPECT_EQ(slot_offset(buf(), buf()->window_top), 6u);
  EXPECT_EQ(editor.redisplay_flag, 1);
  editor.redisplay_flag = 0;
  ASSERT_EQ(call(ROW_bi_e_previous_0_137, {}), SUCCEED);
  EXPECT_EQ(cursor_offset(buf()), 5u);
  EXPECT_EQ(buf()->cursor_row, 6);
  EXPECT_EQ(buf()->window_top, 0u);
  EXPECT_EQ(editor.redisplay_flag, 1);
  editor.redisplay_flag = 0;
  ASSERT_EQ(call(ROW_bi_e_previous_0_137, {}), SUCCEED) << "at the top: to the start";
  EXPECT_EQ(cursor_offset(buf()), 0u);
  EXPECT_EQ(editor.redisplay_flag, 0) << "the flag is given back";
  ASSERT_EQ(call(ROW_bi_e_previous_0_137, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_next_0_136, {}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_next_0_136, {}), SUCCEED);
  ASSERT_EQ(cursor_offset(buf()), 14u);
  ASSERT_EQ(call(ROW_bi_e_delete_1_153, {new_int(4)}), SUCCEED);  // the text ends on row 5
  editor.redisplay_flag = 0;
  EXPECT_EQ(call(ROW_bi_e_next_0_136, {}), FAIL);
  EXPECT_EQ(cursor_offset(buf()), 16u) << "stopped at the end";
  EXPECT_EQ(editor.redisplay_flag, 0);
}

// Code 26 found wherever it is in the text, and never in a row-length word of 26.
TEST_F(EditBufferTest, TextHoldsCodeLooksOnlyAtText) {
  open_window(27, 8, 400);
  EXPECT_FALSE(text_holds_code(buf(), EDIT_EOF_CODE)) << "an empty text";
  insert(std::string(26 * 3 + 5, 'a'));  // three completed rows of 26 codes, then an open one
  ASSERT_EQ(buf()->rows_before, 3u);
  EXPECT_FALSE(text_holds_code(buf(), EDIT_EOF_CODE));
  EXPECT_TRUE(text_holds_code(buf(), 'a'));
  // 26 in the cursor's open row, then after the gap, then in a completed row.
  insert_code(EDIT_EOF_CODE);
  EXPECT_TRUE(text_holds_code(buf(), EDIT_EOF_CODE));
  ASSERT_EQ(step_cursor_back(), 1);
  ASSERT_EQ(buf()->store.slot[buf()->gap_end], EDIT_EOF_CODE);
  EXPECT_TRUE(text_holds_code(buf(), EDIT_EOF_CODE));
  ASSERT_EQ(step_cursor_forward(), 1);
  insert(std::string(30, 'a'));
  ASSERT_EQ(buf()->rows_before, 4u);
  EXPECT_TRUE(text_holds_code(buf(), EDIT_EOF_CODE));
  edit_buffer none{};
  EXPECT_FALSE(text_holds_code(&none, EDIT_EOF_CODE)) << "a buffer without a store";
}

}  // namespace
