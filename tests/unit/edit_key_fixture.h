// The editor's commands run as the command loop runs them, on a buffer of the user stream's
// terminal: the keys d_keyin/1 and d_keypeek/1 give come from a script, the bells ttyput/1
// rings are counted, and what the editor writes on the user stream is kept.
#pragma once
#include <deque>
#include <string>

#include "adapters.h"
#include "builtin_table.h"
#include "edit_buffer.h"
#include "edit_commands.h"
#include "edit_console.h"
#include "edit_preds.h"
#include "errors.h"
#include "registers.h"
#include "startup_registration.h"
#include "stream_kinds.h"
#include "test_support.h"

namespace edit_key_test {

inline std::string user_text;
inline int user_put(int code, stream_object*) {
  user_text.push_back(static_cast<char>(code & 0xFF));
  return put_success(code);
}
inline int user_get(frame*, stream_object*) { return -1; }

inline std::deque<int> keys;
inline int bells;
inline step fake_keyin(frame* f) {
  entry_check(f);
  if (keys.empty()) raise_error(EDITOR_SESSION_END);  // the script ran out: no endless wait
  int k = keys.front();
  keys.pop_front();
  return unify_integer(arg_cell(f, 1, 0), k) ? SUCCEED : FAIL;
}
inline step fake_keypeek(frame* f) {
  entry_check(f);
  if (keys.empty()) return FAIL;
  return unify_integer(arg_cell(f, 1, 0), keys.front()) ? SUCCEED : FAIL;
}
inline step fake_ttyput(frame* f) {
  entry_check(f);
  if (int_of(deref(*arg_cell(f, 1, 0))) == 7) bells++;
  return SUCCEED;
}

// The engine with the user terminal and the scripted keys; each test's buffers and registers
// start empty. A fixture built on it sets the console size and makes the buffer it needs.
class EditKeyTest : public EngineTest {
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
    reset_registers();
    connect_editor_layer();
    replace_row(ROW_bi_d_keyin_1_230, fake_keyin);
    replace_row(ROW_bi_d_keypeek_1_232, fake_keypeek);
    replace_row(ROW_bi_ttyput_1_67, fake_ttyput);
    keys.clear();
    bells = 0;
    use_stdio_edit_console();
    user_text.clear();
    f_ = frame{};
    entry_check(&f_);
  }
  void TearDown() override {
    for (int i = replaced_ - 1; i >= 0; i--) provide_builtin_entry(saved_rows_[i], saved_entries_[i]);
    replaced_ = 0;
    reset_edit_buffers();
    reset_registers();
    use_stdio_edit_console();
    close_all_streams();
    EngineTest::TearDown();
  }
  // A kernel row's entry replaced for this test; TearDown puts it back.
  void replace_row(int row, pred_fn entry) {
    saved_rows_[replaced_] = row;
    saved_entries_[replaced_++] = kernel_builtin_rows[row].entry;
    provide_builtin_entry(row, entry);
  }
  step call(int row, std::initializer_list<cell*> args) {
    return call_builtin(&f_, kernel_builtin_rows[row].entry, args);
  }
  // One key as the loop runs it: SUCCEED, FAIL, or the error code raised.
  int press(int key) {
    integer_registers[1] = integer_registers[0];
    integer_registers[0] = key;
    int result = FAIL;
    int error = code_of([&] { result = static_cast<int>(dispatch_editor_key(&f_, key)); });
    return error ? error : result;
  }
  static void insert(const std::string& codes) {
    for (char c : codes) insert_code(static_cast<unsigned char>(c));
  }
  // The whole text of the current buffer; the cursor and the mark stay.
  static std::string text() {
    edit_buffer* b = current_edit_buffer();
    std::string s;
    uint32_t at = cursor_offset(b), mark = b->mark;
    while (step_cursor_back()) {
    }
    b->mark = b->store_end;
    for (int c; (c = read_edit_char()) != EDIT_EOF_CODE;) s.push_back(static_cast<char>(c));
    while (cursor_offset(b) > at) step_cursor_back();
    b->mark = mark;
    return s;
  }

  frame f_{};

 private:
  int saved_rows_[16] = {};
  pred_fn saved_entries_[16] = {};
  int replaced_ = 0;
};

}  // namespace edit_key_test
