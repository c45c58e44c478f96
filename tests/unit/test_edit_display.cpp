// The editor's display on a fake console of character cells: what each row shows, the title
// and echo lines, and how much a redraw writes: the console is rewritten only where the
// window changed.
#include <cstring>
#include <string>
#include <vector>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_console.h"
#include "edit_display.h"
#include "edit_preds.h"
#include "errors.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

// A console of cells. The editor's byte writes and the user stream's output both land at
// its cursor, as on the program's console; every operation is counted.
struct cell_console {
  int width, height;
  std::vector<std::string> cells;  // cells[row - 1][column - 1]
  int column, row;
  int gotos, bytes, clears, flushes, user_bytes, bells;
  int keys_waiting;  // keys a poll can take, one each
  int polls;
};
cell_console con;

void put_cell(int byte) {
  if (con.row >= 1 && con.row <= con.height && con.column >= 1 && con.column <= con.width)
    con.cells[con.row - 1][con.column - 1] = static_cast<char>(byte);
  con.column++;
}
void con_size(int* w, int* h) {
  *w = con.width;
  *h = con.height;
}
int con_poll() {
  con.polls++;
  if (con.keys_waiting == 0) return 0;
  con.keys_waiting--;
  return 1;
}
int con_no_break() { return 0; }
void con_nothing() {}
void con_raw(int) {}
void con_goto(int column, int row) {
  con.gotos++;
  con.column = column < 1 ? 1 : column > con.width ? con.width : column;
  con.row = row < 1 ? 1 : row > con.height ? con.height : row;
}
void con_write(int byte) {
  con.bytes++;
  put_cell(byte);
}
void con_clear() {
  con.clears++;
  for (int c = con.column; c <= con.width; c++) con.cells[con.row - 1][c - 1] = ' ';
}
void con_flush() { con.flushes++; }

int user_put(int code, stream_object*) {
  int byte = code & 0xFF;
  con.user_bytes++;
  if (byte == 7) {
    con.bells++;
  } else if (byte == 8) {
    if (con.column > 1) con.column--;
  } else {
    put_cell(byte);
  }
  return put_success(code);
}
int user_get(frame*, stream_object*) { return -1; }

class EditDisplayTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    intern_fixed_atoms(nullptr);
    static stream_object* user = new_stream(user_put, user_get, stream_close_nothing, ATOM_USER, STREAM_USER);
    static terminal_header terminal;
    terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
    current_terminal = &terminal;
    make_startup_streams();
    make_standard_streams();
    reset_edit_buffers();
    connect_editor_layer();
    edit_console = edit_console_ops{con_size,     con_poll,  con_no_break, con_nothing, con_nothing,
                                    con_raw,      con_goto,  con_write,    con_clear,   con_flush};
    f_ = frame{};
    entry_check(&f_);
  }
  void TearDown() override {
    reset_edit_buffers();
    use_stdio_edit_console();
    close_all_streams();
    EngineTest::TearDown();
  }

  // A console of width x height cells, a store, and a window of window_height rows.
  void open_console(int width, int height, int window_height) {
    con = cell_console{};
    con.width = width;
    con.height = height;
    con.cells.assign(static_cast<size_t>(height), std::string(static_cast<size_t>(width), ' '));
    con.column = con.row = 1;
    ASSERT_EQ(call(ROW_bi_e_edit_0_105, {}), FAIL) << "no store yet";
    ASSERT_EQ(call(ROW_bi_e_create_1_161, {new_int(4000)}), SUCCEED);
    ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(window_height)}), SUCCEED);
  }
  // The counts from now on.
  static void count_afresh() { con.gotos = con.bytes = con.clears = con.user_bytes = con.bells = con.polls = 0; }
  // A console row without its trailing blanks.
  static std::string shown(int row) {
    std::string s = con.cells[static_cast<size_t>(row - 1)];
    return s.erase(s.find_last_not_of(' ') + 1);
  }
  // The image row of window row r, up to its end.
  static std::string image_row(int row) {
    const edit_buffer* b = current_edit_buffer();
    const char* p = reinterpret_cast<const char*>(edit_screen.image) + (row - 1) * b->window_width;
    return std::string(p, strnlen(p, static_cast<size_t>(b->window_width)));
  }
  static void insert(const std::string& codes) {
    for (size_t i = 0; i < codes.size(); i++) {
      int c = static_cast<unsigned char>(codes[i]);
      if (is_lead_byte(c) && i + 1 < codes.size()) c = c * 256 + static_cast<unsigned char>(codes[++i]);
      insert_code(c);
    }
  }
  step call(int row, std::initializer_list<cell*> args) {
    return call_builtin(&f_, kernel_builtin_rows[row].entry, args);
  }
  int error_of(int row, std::initializer_list<cell*> args) {
    return code_of([&] { call(row, args); });
  }
  void jump(word offset) { ASSERT_EQ(call(ROW_bi_e_jump_1_150, {new_int(offset)}), SUCCEED); }
  void disp() { ASSERT_EQ(call(ROW_bi_e_disp_0_130, {}), SUCCEED); }
  static edit_buffer* buf() { return current_edit_buffer(); }

  frame f_{};
};

// On 80 x 24 with a window of 10 rows: 85 codes wrap with "!" after 79 columns, and the title
// is on row 11.
TEST_F(EditDisplayTest, WrappedRowAndTitle) {
  open_console(80, 24, 10);
  insert(std::string(85, 'a'));
  disp();
  EXPECT_EQ(shown(1), std::string(79, 'a') + "!");
  EXPECT_EQ(shown(2), std::string(6, 'a'));
  EXPECT_EQ(shown(11), "Orvel-Prolog2 Editor (Version 1.0) - 0");
  EXPECT_EQ(con.column, 7);
  EXPECT_EQ(con.row, 2);
}

// What rows show on a window 20 columns wide. "K" stands for a double-byte character.
TEST_F(EditDisplayTest, RowsAsShown) {
  const std::string K = "\x82\xa0";
  const std::string a17(17, 'a'), a18(18, 'a');
  struct draw_case {
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {"\tb", {"        b"}},                           // a TAB at column 1: eight blanks
      {"a\x01" "b\x7f", {"a^Ab^?"}},                  // control codes in two columns
      {K + "b", {K + "b"}},                           // a double-byte code in two columns
      {std::string(19, 'a'), {std::string(19, 'a') + "!", ""}},
      {a18 + "\x1f" "b", {a18, "b"}},                 // a line end: no mark
      {a18 + K + "b", {a18 + K, "b"}},                // carried past the last column: no mark
      {a17 + K + "b", {a17 + K + "!", "b"}},          // reaching the last column: the mark
      {a17 + "\tb", {a17 + "  !", "b"}},              // a TAB across the last column
      {"\x1f\x1f" "c", {"", "", "c"}},
  };
  for (const draw_case& c : cases) {
    SCOPED_TRACE(c.text);
    reset_edit_buffers();
    open_console(20, 24, 10);
    insert(c.text);
    disp();
    for (size_t r = 0; r < c.rows.size(); r++) EXPECT_EQ(shown(static_cast<int>(r) + 1), c.rows[r]) << "row " << r + 1;
    EXPECT_EQ(shown(static_cast<int>(c.rows.size()) + 1), "");
    EXPECT_EQ(editor.redisplay_flag, 0);
  }
}

// Three lines of 40 codes on 80 x 24: a redraw writes only the tail of a changed row, and a
// row ended by a line end is equal to itself on the screen.
TEST_F(EditDisplayTest, RedrawWritesOnlyWhatChanged) {
  open_console(80, 24, 20);
  std::string line(40, 'x');
  for (int i = 0; i < 40; i++) line[i] = static_cast<char>('a' + i % 26);
  insert(line + "\x1f" + line + "\x1f" + line);
  disp();
  EXPECT_EQ(image_row(1), line) << "the line end is the row's end";

  count_afresh();  // everything again: nothing differs
  editor.redisplay_flag = 1;
  buf()->redisplay_from = 0;
  disp();
  EXPECT_EQ(con.bytes + con.clears, 0);
  EXPECT_EQ(con.gotos, 1) << "the cursor only";
  EXPECT_EQ(con.polls, 20) << "a poll after every unchanged row";

  jump(41 + 20);  // column 21 of row 2
  count_afresh();
  ASSERT_EQ(call(ROW_bi_e_delete_1_153, {new_int(1)}), SUCCEED);
  ASSERT_EQ(call(ROW_bi_e_insert_1_129, {new_int('#')}), SUCCEED);
  disp();
  EXPECT_EQ(con.gotos, 2) << "to the change, then to the cursor";
  EXPECT_EQ(con.bytes, 20) << "the row's tail from the changed column";
  EXPECT_EQ(con.clears, 1);
  std::string changed = line;
  changed[20] = '#';
  EXPECT_EQ(shown(2), changed);
  EXPECT_EQ(shown(3), line);

  count_afresh();  // a cursor move alone
  jump(5);
  disp();
  EXPECT_EQ(con.bytes + con.clears, 0);
  EXPECT_EQ(con.gotos, 1);
  EXPECT_EQ(con.column, 6);
  EXPECT_EQ(con.row, 1);
}

// A single-byte code that is a lead byte, ending a row shorter than the row laid out before
// it: the row is equal to the screen, whatever the longer row left in the row buffer.
TEST_F(EditDisplayTest, LoneLeadByteEndsARow) {
  open_console(40, 24, 10);
  insert("abcdef\x1f" "ab");
  insert_code(0x81);
  disp();
  count_afresh();
  editor.redisplay_flag = 1;
  buf()->redisplay_from = 0;
  disp();
  EXPECT_EQ(con.bytes + con.clears, 0);
  EXPECT_EQ(shown(2), "ab\x81");
}

// Deleting the text's end clears the rows below it on the next redraw.
TEST_F(EditDisplayTest, DeletedEndIsCleared) {
  open_console(40, 24, 10);
  insert("one\x1ftwo\x1fthree\x1f" "four\x1f" "five");
  disp();
  ASSERT_EQ(shown(5), "five");
  jump(3);
  count_afresh();
  ASSERT_EQ(call(ROW_bi_e_delete_1_153, {new_int(20)}), SUCCEED);
  disp();
  EXPECT_EQ(shown(1), "one");
  for (int r = 2; r <= 5; r++) EXPECT_EQ(shown(r), "") << r;
  EXPECT_EQ(con.bytes, 0);
  EXPECT_EQ(con.clears, 4) << "rows 2 to 5, each from column 1";
  EXPECT_EQ(shown(11), "Orvel-Prolog2 Editor (Version 1.0) - 0") << "the title stays";
}

// A key waiting: the redraw gives way after the first unchanged row and keeps its flag; the
// next call completes the window.
TEST_F(EditDisplayTest, RedrawYieldsToAWaitingKey) {
  open_console(30, 24, 10);
  for (int i = 1; i <= 8; i++) insert("row " + std::to_string(i) + "\x1f");
  disp();
  jump(0);
  jump(12);  // row 3
  ASSERT_EQ(call(ROW_bi_e_insert_1_129, {new_int('*')}), SUCCEED);
  count_afresh();
  con.keys_waiting = 1;
  disp();
  EXPECT_EQ(editor.redisplay_flag, 1);
  EXPECT_EQ(con.bytes, 0);
  EXPECT_EQ(con.polls, 1);
  EXPECT_EQ(shown(3), "row 3");
  disp();
  EXPECT_EQ(editor.redisplay_flag, 0);
  EXPECT_EQ(shown(3), "*row 3");
  EXPECT_EQ(con.bytes, 6);
}

// The echo line, two rows below the window, on 20 columns: it is full at column 18.
TEST_F(EditDisplayTest, EchoLine) {
  open_console(20, 24, 10);
  count_afresh();
  ASSERT_EQ(call(ROW_bi_e_echo_1_117, {new_int(8)}), SUCCEED);
  EXPECT_EQ(con.user_bytes, 0) << "a back space at column 1 writes nothing";
  struct echo_case {
    int code;
    int32_t column;
    std::string shown;
  } cases[] = {
      {'a', 2, "a"},
      {0x82A0, 4, "a\x82\xa0"},
      {1, 6, "a\x82\xa0^A"},
      {7, 6, "a\x82\xa0^A"},
      {8, 5, "a\x82\xa0^"},
  };
  for (const echo_case& c : cases) {
    ASSERT_EQ(call(ROW_bi_e_echo_1_117, {new_int(c.code)}), SUCCEED) << c.code;
    EXPECT_EQ(buf()->echo_column, c.column) << c.code;
    EXPECT_EQ(shown(12), c.shown) << c.code;
  }
  EXPECT_EQ(con.bells, 1);
  int n = 0;
  while (call(ROW_bi_e_echo_1_117, {new_int('x')}) == SUCCEED) n++;
  EXPECT_EQ(n, 13);
  EXPECT_EQ(buf()->echo_column, 18);
  ASSERT_EQ(call(ROW_bi_e_echo_0_116, {}), SUCCEED);
  EXPECT_EQ(shown(12), "");
  EXPECT_EQ(buf()->echo_column, 1);
  count_afresh();
  ASSERT_EQ(call(ROW_bi_e_echo_0_116, {}), SUCCEED);
  EXPECT_EQ(con.gotos + con.clears, 0) << "nothing echoed since";
}

// e_repos/1 places the cursor's row; the window follows on the next redraw.
TEST_F(EditDisplayTest, Repositioning) {
  open_console(20, 24, 8);
  for (int i = 1; i <= 6; i++) insert("r" + std::to_string(i) + "\x1f");
  disp();
  ASSERT_EQ(buf()->cursor_row, 7);
  EXPECT_EQ(error_of(ROW_bi_e_repos_1_133, {new_int(9)}), ERR_TYPE);
  ASSERT_EQ(call(ROW_bi_e_repos_1_133, {new_int(1)}), SUCCEED);
  EXPECT_EQ(buf()->cursor_row, 1);
  disp();
  EXPECT_EQ(shown(1), "");
  EXPECT_EQ(shown(2), "");
  EXPECT_EQ(con.row, 1);
  ASSERT_EQ(call(ROW_bi_e_repos_1_133, {new_int(3)}), SUCCEED);
  disp();
  EXPECT_EQ(shown(1), "r5");
  EXPECT_EQ(shown(2), "r6");
  EXPECT_EQ(shown(3), "");
  ASSERT_EQ(call(ROW_bi_e_repos_1_133, {new_int(8)}), SUCCEED);
  EXPECT_EQ(buf()->cursor_row, 7) << "no more rows above";
  EXPECT_EQ(buf()->window_top, 0u);
}

// Window heights and titles.
TEST_F(EditDisplayTest, HeightsAndTitles) {
  open_console(40, 24, 10);
  for (int i = 0; i < 9; i++) insert("\x1f");
  ASSERT_EQ(buf()->cursor_row, 10);
  ASSERT_EQ(call(ROW_bi_e_init_2_109, {new_int(0), new_atom(intern_atom(nullptr, "abc"))}), SUCCEED);
  EXPECT_EQ(buf()->window_height, 10) << "0 keeps the height";
  EXPECT_EQ(shown(11), "abc - 0");
  EXPECT_EQ(buf()->echo_row, 12);
  ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(23)}), SUCCEED);
  EXPECT_EQ(buf()->window_height, 10) << "beyond the screen height less 2";
  EXPECT_EQ(shown(11), "Orvel-Prolog2 Editor (Version 1.0) - 0");
  ASSERT_EQ(call(ROW_bi_e_init_1_108, {new_int(4)}), SUCCEED);
  EXPECT_EQ(buf()->window_height, 4);
  EXPECT_EQ(buf()->scroll_margin, 1);
  EXPECT_EQ(buf()->cursor_row, 4) << "moved up onto the window";
  EXPECT_EQ(shown(5), "Orvel-Prolog2 Editor (Version 1.0) - 0");

  struct title_case {
    std::string title, copy;
  } titles[] = {
      {std::string(40, 't'), std::string(31, 't')},
      {std::string(30, 't') + "\x82\xa0", std::string(30, 't')},  // a pair is never split
      {std::string(29, 't') + "\x82\xa0", std::string(29, 't') + "\x82\xa0"},
      {"ab", "ab"},  // a shorter title shows nothing of the longer one
  };
  for (const title_case& t : titles) {
    word a = intern_atom_bytes(nullptr, t.title.data(), t.title.size());
    ASSERT_EQ(call(ROW_bi_e_init_2_109, {new_int(0), new_atom(a)}), SUCCEED);
    EXPECT_EQ(std::string(editor.title_copy), t.copy);
    EXPECT_EQ(shown(5), t.copy + " - 0");
  }
  EXPECT_EQ(error_of(ROW_bi_e_init_2_109, {new_int(0), new_int(7)}), ERR_TYPE);
}

}  // namespace
