// The foreign interface through small predicates written on it, driven from Prolog text:
// texts of arguments in the caller's and the growing buffer, option arrays, bounded atoms,
// tagged values and result lists, and a nested list under a collection forced mid-build.
#include <string>

#include "builtin_table.h"
#include "foreign_interface.h"
#include "interpreter.h"
#include "io_test_support.h"
#include "modules.h"
#include "operators.h"

#if !ORVEL_WIDE_CELLS
namespace {

step succeed_if(int r) { return r == 0 ? SUCCEED : FAIL; }

// ft_text(Term, Size, Codes, Where): the text of Term read with a buffer of Size bytes (at most
// 64); Where is caller or growing.
step ft_text_4(frame* f) {
  entry_check(f);
  char buf[64];
  word size = get_foreign_integer(f, arg_cell(f, 4, 1));
  if (size < 1 || size > 64) return FAIL;
  size_t n;
  const char* text = foreign_text_of(f, arg_cell(f, 4, 0), buf, static_cast<size_t>(size), &n);
  if (!text || text[n] != 0) return FAIL;
  cell* codes = foreign_code_list(f, text, n);
  if (unify_foreign_term(f, codes, arg_cell(f, 4, 2)) != 0) return FAIL;
  word where = foreign_atom_from_string(f, text == buf ? "caller" : "growing");
  return succeed_if(unify_foreign_atom(where, arg_cell(f, 4, 3)));
}

// ft_options(Term, Entries, Count): the entries foreign_string_array gives (max 4), as atoms;
// the entry after the last must be null.
step ft_options_3(frame* f) {
  entry_check(f);
  char* array[5];
  int count = foreign_string_array(f, arg_cell(f, 3, 0), array, 4);
  if (count < 0 || array[count] != nullptr) return FAIL;
  foreign_value values[4];
  for (int i = 0; i < count; i++) {
    values[i].type = FOREIGN_TEXT;
    values[i].value.text = array[i];
  }
  int r = unify_foreign_value_list(f, values, count, arg_cell(f, 3, 1));
  for (int i = 0; i < count; i++) foreign_free(array[i]);
  if (r != 0) return FAIL;
  return succeed_if(unify_foreign_integer(count, arg_cell(f, 3, 2)));
}

// ft_bytes(N, Atom): the atom of N bytes "0123456789" repeated; for a negative N, of -N
// bytes with a zero byte in place of each 1.
step ft_bytes_2(frame* f) {
  entry_check(f);
  char bytes[400];
  word n = get_foreign_integer(f, arg_cell(f, 2, 0));
  char one = n < 0 ? 0 : '1';
  if (n < 0) n = -n;
  if (n > 400) return FAIL;
  for (int i = 0; i < n; i++) bytes[i] = i % 10 == 1 ? one : static_cast<char>('0' + i % 10);
  word atom = foreign_atom_from_bytes(f, bytes, static_cast<size_t>(n));
  return succeed_if(unify_foreign_atom(atom, arg_cell(f, 2, 1)));
}

// ft_values(N, Type7, Term, List): the first N of the values 42, the atom abc, 1.5, the text
// "text", the codes of "ab" and Term; with Type7 = yes a value of type 7 follows.
step ft_values_4(frame* f) {
  entry_check(f);
  word n = get_foreign_integer(f, arg_cell(f, 4, 0));
  word abc = foreign_atom_from_string(f, "abc");
  foreign_value v[7];
  v[0].type = FOREIGN_INTEGER, v[0].value.i = 42;
  v[1].type = FOREIGN_ATOM, v[1].value.atom = abc;
  v[2].type = FOREIGN_FLOAT, v[2].value.d = 1.5;
  v[3].type = FOREIGN_TEXT, v[3].value.text = "text";
  v[4].type = FOREIGN_CODES, v[4].value.text = "ab";
  v[5].type = FOREIGN_TERM, v[5].value.term = arg_cell(f, 4, 2);
  v[6].type = 7, v[6].value.i = 0;
  if (n < 0 || n > 6) return FAIL;
  if (foreign_atom_from_string(f, "yes") == atom_of(deref(*arg_cell(f, 4, 1)))) v[n++] = v[6];
  return succeed_if(unify_foreign_value_list(f, v, static_cast<int>(n), arg_cell(f, 4, 3)));
}

// ft_length(Term, N)
step ft_length_2(frame* f) {
  entry_check(f);
  return succeed_if(
      unify_foreign_integer(foreign_list_length(f, arg_cell(f, 2, 0)), arg_cell(f, 2, 1)));
}

// ft_nested(L): L = [[0, 1], [1, 2], [2, 3]], each inner list built in a pushed cell with a
// collection forced while it is half built.
step ft_nested_1(frame* f) {
  entry_check(f);
  begin_foreign_call(0);
  cell* tail = arg_cell(f, 1, 0);
  for (int i = 0; i < 3; i++) {
    cell* head;
    tail = foreign_list_next(f, tail, &head);
    if (!tail) return FAIL;
    cell* inner = push_foreign_cell(f);
    begin_foreign_call(0);
    cell* inner_tail = inner;
    for (int k = 0; k < 2; k++) {
      cell* element;
      inner_tail = foreign_list_next(f, inner_tail, &element);
      if (!inner_tail || unify_foreign_integer(i + k, element) != 0) return FAIL;
      *gc_and_alloc(f, 1) = unbound_cell();  // everything since the frame's mark moves
    }
    if (foreign_list_close(inner_tail) != 0) return FAIL;
    foreign_value v;
    v.type = FOREIGN_TERM;
    v.value.term = inner;
    if (unify_foreign_value(f, &v, head) != 0) return FAIL;
    pop_foreign_cell(f);
  }
  return succeed_if(foreign_list_close(tail));
}

class ForeignInterfaceTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    register_foreign_predicate(nullptr, "ft_text", 4, ft_text_4);
    register_foreign_predicate(nullptr, "ft_options", 3, ft_options_3);
    register_foreign_predicate(nullptr, "ft_bytes", 2, ft_bytes_2);
    register_foreign_predicate(nullptr, "ft_values", 4, ft_values_4);
    register_foreign_predicate(nullptr, "ft_length", 2, ft_length_2);
    register_foreign_predicate(nullptr, "ft_nested", 1, ft_nested_1);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
  // Consults the program and answers what its directives wrote, line ends as "\n".
  std::string run(const std::string& program) {
    return consult_capture(common + program);
  }
  const std::string common =
      "t(G) :- errorset(G, E), write(E), nl.\n"
      "codes(0, []) :- !.\ncodes(N, [C|L]) :- C is 97 + N mod 26, M is N - 1, codes(M, L).\n"
      "len([], 0).\nlen([_|L], N) :- len(L, M), N is M + 1.\n"
      "junk(0) :- !.\njunk(N) :- _ = f(N, N), N1 is N - 1, junk(N1).\n";
};

TEST_F(ForeignInterfaceTest, TextsOfAtomsAndCodeListsInEitherBuffer) {
  EXPECT_EQ(run(":- ft_text([], 64, C, W), writeq(C-W), nl.\n"
                ":- ft_text('', 64, C, W), writeq(C-W), nl.\n"
                ":- ft_text(abcdef, 4, C, W), name(A, C), writeq(A-W), nl.\n"
                ":- ft_text([104, 361, 105], 4, C, W), writeq(C-W), nl.\n"
                ":- ft_text([104, 105, 106, 107], 4, C, W), writeq(C-W), nl.\n"
                ":- codes(3000, L), ft_text(L, 64, C, W), len(C, N),\n"
                "   ( C == L -> write(same) ; write(differs) ), write(N-W), nl.\n"
                ":- t(ft_text(12, 64, _, _)), t(ft_text(f(x), 64, _, _)),\n"
                "   t(ft_text([97, x], 64, _, _)).\n"),
            "[91,93]-caller\n[]-caller\nabc-caller\n[104,105,105]-caller\n"
            "[104,105,106,107]-growing\nsame3000-growing\n9\n9\n9\n");
}

TEST_F(ForeignInterfaceTest, OptionArraysKeepNonEmptyNamesUpToTheirMaximum) {
  EXPECT_EQ(run(":- ft_options([a, '', b], E, N), writeq(E-N), nl.\n"
                ":- ft_options(mecab, E, N), writeq(E-N), nl.\n"
                ":- ft_options('', E, N), writeq(E-N), nl.\n"
                ":- ft_options([a, b, c, d, e, f], E, N), writeq(E-N), nl.\n"
                ":- t(ft_options([a, 3], _, _)), t(ft_options(7, _, _)),\n"
                "   t(ft_options([a, f(b)], _, _)).\n"),
            "[a,b]-2\n[mecab]-1\n[]-0\n[a,b,c,d]-4\n9\n9\n9\n");
}

TEST_F(ForeignInterfaceTest, AtomsFromBytesAreCutTo255) {
  EXPECT_EQ(run(":- ft_bytes(300, A), name(A, C), len(C, N), write(N), nl.\n"
                ":- ft_bytes(255, A), ft_bytes(300, B), ( A == B -> write(same) ; true ), nl.\n"
                ":- ft_bytes(0, A), writeq(A), nl.\n"),
            "255\nsame\n''\n");
}

// No atom's name holds a zero byte: bytes with one are a text the layer cannot take, error 1.
TEST_F(ForeignInterfaceTest, AtomsFromBytesRefuseAZeroByte) {
  EXPECT_EQ(run(":- t(ft_bytes(-3, _)), t(ft_bytes(-300, _)), t(ft_bytes(-1, A)), writeq(A), nl.\n"),
            "1\n1\nsucc\n'0'\n");
}

TEST_F(ForeignInterfaceTest, ValueListsByTypeAndLength) {
  EXPECT_EQ(run(":- ft_values(0, no, _, L), writeq(L), nl.\n"
                ":- ft_values(6, no, f(X), L), L = [I, A, F, T, C, G], G == f(X), writeq([I, A, F, T, C]),\n"
                "   nl.\n"
                ":- ft_values(2, no, _, [42, abc]), write(matched), nl.\n"
                ":- ( ft_values(2, no, _, [42, xyz]) -> true ; write(mismatch_fails) ), nl.\n"
                ":- ( ft_values(1, yes, _, _) -> true ; write(type7_fails) ), nl.\n"
                ":- ft_length([a, b, c], N), ft_length([], M), ft_length([a|_], K),\n"
                "   ft_length(x, J), write([N, M, K, J]), nl.\n"),
            "[]\n[42,abc,1.50000000000000,text,[97,98]]\nmatched\nmismatch_fails\ntype7_fails\n"
            "[3,-1,1,-1]\n");
}

TEST_F(ForeignInterfaceTest, NestedListInAPushedCellSurvivesACollection) {
  EXPECT_EQ(run(":- junk(200), ft_nested(L), writeq(L), nl.\n"
                ":- ft_nested([[0, 1], X, [2, Y]]), writeq(X-Y), nl.\n"
                ":- ( ft_nested([[0, 1], [9, 9]|_]) -> true ; write(mismatch_fails) ), nl.\n"),
            "[[0,1],[1,2],[2,3]]\n[1,2]-3\nmismatch_fails\n");
}

}  // namespace
#endif
