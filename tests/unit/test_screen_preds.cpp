// The screen-control predicates: the quiet bodies of the programs without a full-screen
// console, installed bodies reached by the kernel rows and the editor's direct calls alike,
// and the argument handling the console-backed bodies share.
#include "os_test_support.h"
#include "screen_preds.h"

namespace {

using ScreenPredTest = OsTest;

// Each call reaches a kernel row with no installed body, so success here, even for a key wait of 5
// and a cursor request of maybe, shows the quiet body ignores its arguments.
TEST_F(ScreenPredTest, QuietBodiesSucceedWithoutLookingAtTheirArguments) {
  cell* x = new_var();
  cell* y = new_var();
  EXPECT_EQ(call(bi_d_pos_2, {x, y}), SUCCEED);
  EXPECT_TRUE(is_unbound(deref(*x)) && is_unbound(deref(*y)));
  EXPECT_EQ(call(bi_d_cursor_1, {atom("maybe")}), SUCCEED);
  EXPECT_EQ(call(bi_d_keyback_1, {atom("foo")}), SUCCEED);
  EXPECT_EQ(call(bi_d_cursor_2, {atom("a"), atom("b")}), SUCCEED);
  EXPECT_EQ(call(bi_d_keyin_1, {new_int(5)}), SUCCEED) << "no key is awaited";
  EXPECT_EQ(call(bi_d_clear_0, {}), SUCCEED);
}

// Counts calls to fake_pos: the row call and the direct call make 2, and the count staying 2 after
// removal shows fake_pos was no longer reached.
int last_args_seen = 0;
step fake_pos(frame*, cell* args) {
  last_args_seen++;
  return unify_integer(&args[0], 7) && unify_integer(&args[1], 9) ? SUCCEED : FAIL;
}

TEST_F(ScreenPredTest, AnInstalledBodyServesTheRowAndTheDirectCall) {
  provide_screen_body(SCREEN_d_pos_2, fake_pos);
  cell* x = new_var();
  cell* y = new_var();
  EXPECT_EQ(call(bi_d_pos_2, {x, y}), SUCCEED);
  EXPECT_EQ(int_value(x), 7);
  EXPECT_EQ(int_value(y), 9);
  // The direct call takes a plain cell array; its second cell is already 9, so the body's unify
  // with 9 still succeeds.
  cell args[2] = {unbound_cell(), int_cell(9)};
  EXPECT_EQ(d_pos_2(&f_, args), SUCCEED);
  EXPECT_EQ(int_of(deref(args[0])), 7);
  EXPECT_EQ(last_args_seen, 2);
  EXPECT_EQ(call(bi_d_screen_2, {new_var(), new_var()}), SUCCEED) << "other rows stay quiet";
  // Removing the body with nullptr: under fake_pos the integers 1 and 1 would not unify with 7 and
  // 9, so success here means the quiet body answered.
  provide_screen_body(SCREEN_d_pos_2, nullptr);
  EXPECT_EQ(call(bi_d_pos_2, {new_int(1), new_int(1)}), SUCCEED);
  EXPECT_EQ(last_args_seen, 2);
  // The installed bodies are shared state, so the quiet ones are put back for later tests.
  use_quiet_screen_bodies();
}

// One-based coordinates become zero-based indexes: 5 in 24 gives 4, values below 1 give 0, values
// past the size give size-1, and a size of 0 gives 0.
TEST(ScreenArguments, CoordinatesAreClamped) {
  struct {
    word value;
    int size, index;
  } cases[] = {{1, 80, 0}, {0, 80, 0}, {-3, 80, 0}, {80, 80, 79}, {81, 80, 79},
               {1000, 24, 23}, {5, 24, 4}, {5, 0, 0}, {1, 1, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(screen_index(c.value, c.size), c.index) << c.value << " in " << c.size;
}

// Only an unbound term asks and only the atoms on and off set the cursor; any other term, even a
// list holding on, is CURSOR_BAD.
TEST_F(ScreenPredTest, CursorRequests) {
  EXPECT_EQ(cursor_request_of(new_var()), CURSOR_ASK);
  EXPECT_EQ(cursor_request_of(atom("on")), CURSOR_ON);
  EXPECT_EQ(cursor_request_of(atom("off")), CURSOR_OFF);
  EXPECT_EQ(cursor_request_of(atom("maybe")), CURSOR_BAD);
  EXPECT_EQ(cursor_request_of(new_int(1)), CURSOR_BAD);
  EXPECT_EQ(cursor_request_of(new_list({atom("on")})), CURSOR_BAD);
}

// Elements are evaluated, so 97+1 gives 98; a non-list term counts as one code, as 33000+440 gives
// 33440, and [] as none.
TEST_F(ScreenPredTest, KeyBackLists) {
  word codes[KEY_BACK_LIST_MAX];
  EXPECT_EQ(collect_key_codes(new_list({new_int(97), new_struct(ATOM_PLUS, {new_int(97), new_int(1)})}), codes), 2);
  EXPECT_EQ(codes[0], 97);
  EXPECT_EQ(codes[1], 98);
  EXPECT_EQ(collect_key_codes(new_struct(ATOM_PLUS, {new_int(33000), new_int(440)}), codes), 1);
  EXPECT_EQ(codes[0], 33440);
  EXPECT_EQ(collect_key_codes(atom("[]"), codes), 0);

  // Answers the code the collection raises: a non-evaluable element gives the evaluator's error, a
  // bad tail a type error.
  auto error = [&](cell* k) { return code_of([&] { collect_key_codes(k, codes); }); };
  EXPECT_EQ(error(atom("foo")), ERR_NOT_EVALUABLE) << "the evaluator's error";
  EXPECT_EQ(error(new_list({new_int(1)}, atom("foo"))), ERR_TYPE) << "[1|foo]";
  EXPECT_EQ(error(new_list({new_int(1)}, new_var())), ERR_TYPE) << "a partial list";
  EXPECT_EQ(error(new_list({atom("foo")})), ERR_NOT_EVALUABLE);

  // Built from the tail forward, so the first element is KEY_BACK_LIST_MAX-1; one more element
  // than the limit is refused with a type error.
  cell* longest = atom("[]");
  for (int i = 0; i < KEY_BACK_LIST_MAX; i++) longest = new_list({new_int(i)}, longest);
  EXPECT_EQ(collect_key_codes(longest, codes), KEY_BACK_LIST_MAX);
  EXPECT_EQ(codes[0], KEY_BACK_LIST_MAX - 1);
  EXPECT_EQ(error(new_list({new_int(1)}, longest)), ERR_TYPE) << "257 elements";
}

// A key-back stack of three places.
word pushed[3];
// Must be reset before each use; push_into_three answers 0 once three codes are held.
int pushed_count = 0;
int push_into_three(word code) {
  if (pushed_count == 3) return 0;
  pushed[pushed_count++] = code;
  return 1;
}

// Codes are pushed last first: of five, 5, 4 and 3 fill the stack and 2 and 1 are refused; of two,
// 1 ends on top.
TEST(ScreenArguments, KeysArePushedLastFirstAndAFullStackDropsTheRest) {
  const word codes[] = {1, 2, 3, 4, 5};
  pushed_count = 0;
  push_key_codes(codes, 2, push_into_three);
  ASSERT_EQ(pushed_count, 2);
  EXPECT_EQ(pushed[0], 2);
  EXPECT_EQ(pushed[1], 1) << "the first element is on top, read first";
  pushed_count = 0;
  push_key_codes(codes, 5, push_into_three);
  ASSERT_EQ(pushed_count, 3);
  EXPECT_EQ(pushed[2], 3) << "1 and 2 found the stack full and were dropped";
}

}  // namespace
