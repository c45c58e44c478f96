// The get, unify and put families, templates, builders, the frame steps, the foreign-code
// readers and the adapter.
#include "adapters.h"
#include "float_box.h"
#include "foreign.h"
#include "term_builder.h"
#include "test_support.h"

namespace {

class TermAccessTest : public EngineTest {};

// show prints atoms as 'a' plus the number and functors as 'f' plus the number, so F appears as
// f500 and A as a502.
constexpr word F = 500, A = 502;

// The term a cell stands for, as text: enough to compare shapes.
void show(cell c, std::string* out) {
  // Unbound cells print as _, integers in decimal, nil as [], and floats through std::to_string
  // with six decimals, so 2.5 prints as 2.500000. Lists print as [H|T] and structures as fN(args);
  // any other kind adds nothing.
  c = deref(c);
  if (is_unbound(c)) *out += "_";
  else if (is_int(c)) *out += std::to_string(int_of(c));
  else if (is_atom(c)) *out += atom_of(c) == ATOM_NIL ? "[]" : "a" + std::to_string(atom_of(c));
  else if (is_float(c)) *out += std::to_string(float_of(c));
  else if (is_list(c)) {
    *out += "[";
    show(ptr_of(c)[0], out);
    *out += "|";
    show(ptr_of(c)[1], out);
    *out += "]";
  } else if (is_struct(c)) {
    *out += "f" + std::to_string(atom_of(*ptr_of(c))) + "(";
    // Arguments start at index 1, because index 0 of a structure's block holds its functor atom.
    for (unsigned i = 1; i <= arity_of(c); i++) {
      if (i > 1) *out += ",";
      show(ptr_of(c)[i], out);
    }
    *out += ")";
  }
}
std::string text(const cell* t) {
  std::string s;
  show(*t, &s);
  return s;
}

// On an unbound argument, each get call binds it to a new term whose parts are fresh variables and
// points the slot cells at those parts. Binding the slots later fills in the term.
TEST_F(TermAccessTest, GetFamilyBuildsFreshTermsForUnboundInput) {
  cell h, t, s[3];
  cell* v = new_var();
  ASSERT_TRUE(get_list(v, &h, &t));
  EXPECT_EQ(text(v), "[_|_]");
  ASSERT_TRUE(get_atom(&h, A) && get_nil(&t)) << "slots refer to the new parts";
  EXPECT_EQ(text(v), "[a502|[]]");

  cell* c = new_var();
  ASSERT_TRUE(get_closed_list(c, {&s[0], &s[1], &s[2]}));
  EXPECT_EQ(text(c), "[_|[_|[_|[]]]]");
  cell* o = new_var();
  ASSERT_TRUE(get_open_list(o, &t, {&s[0], &s[1]}));
  EXPECT_EQ(text(o), "[_|[_|_]]");
  cell* st = new_var();
  ASSERT_TRUE(get_structure(st, F, {&s[0], &s[1]}));
  ASSERT_TRUE(get_integer(&s[1], 7));
  EXPECT_EQ(text(st), "f500(_,7)");
  EXPECT_EQ(trail_top - trail_base, 7) << "one entry per binding: four new terms, three constants";
}

// On a bound term, get calls hand out its parts and fail on a shape mismatch. A closed-list get on
// [1|T] with three slots binds T so the list gets exactly three elements.
TEST_F(TermAccessTest, GetFamilyHandsOutPartsOfExistingTerms) {
  cell* x = new_var();
  cell h, t, s[2];
  ASSERT_TRUE(get_list(new_list({x}, new_int(2)), &h, &t));
  EXPECT_EQ(ptr_of(h), x) << "an unbound part is handed out as a reference to it";
  EXPECT_TRUE(is_integer_value(&t, 2));

  cell* partial = new_list({new_int(1)}, new_var());  // [1|T] meets [E1, E2, E3]
  cell e[3];
  ASSERT_TRUE(get_closed_list(partial, {&e[0], &e[1], &e[2]}));
  EXPECT_EQ(text(partial), "[1|[_|[_|[]]]]");
  EXPECT_FALSE(get_closed_list(new_list({new_int(1), new_int(2)}), {&e[0], &e[1], &e[2]}));
  // [1,2|_] already has two elements, more than the one slot, so it fails although its end is
  // open.
  EXPECT_FALSE(get_closed_list(new_list({new_int(1), new_int(2)}, new_var()), {&e[0]}));
  cell* rest = new_var();
  EXPECT_TRUE(get_closed_list(new_list({new_int(1)}, rest), {&e[0]}));
  EXPECT_TRUE(is_nil(rest)) << "an open end becomes []";
  EXPECT_FALSE(get_structure(new_struct(F + 1, {x}), F, {&s[0]}));
  EXPECT_FALSE(get_structure(new_struct(F, {x, x}), F, {&s[0]}));
  EXPECT_FALSE(get_list(new_atom(ATOM_NIL), &h, &t));
}

// get_head_step_tail reads the head and moves the slot to the tail, so the loop adds 1+2+3 = 6 and
// stops at []. step_two_lists unifies both heads and steps both lists: 1 with 1, then 2 binds y,
// and both end at [].
TEST_F(TermAccessTest, StepRoutinesWalkAList) {
  cell slot = *new_list({new_int(1), new_int(2), new_int(3)});
  cell head;
  word sum = 0;
  while (!is_nil(&slot)) {
    ASSERT_TRUE(get_head_step_tail(&slot, &head));
    sum += expect_integer(&head);
  }
  EXPECT_EQ(sum, 6);
  cell s2 = *new_list({new_int(4), new_int(5)});
  ASSERT_TRUE(step_tail(&s2) && step_head(&s2));
  EXPECT_TRUE(is_integer_value(&s2, 5));
  cell a = *new_list({new_int(1), new_int(2)});
  cell* y = new_var();
  cell b = *new_list({new_int(1), y});
  ASSERT_TRUE(step_two_lists(&a, &b) && step_two_lists(&a, &b));
  EXPECT_TRUE(is_integer_value(y, 2));
  EXPECT_TRUE(is_nil(&a) && is_nil(&b));
  cell c = *new_list({new_int(1)});
  cell d = *new_list({new_int(2)});
  // Heads 1 and 2 do not unify, so the step fails.
  EXPECT_FALSE(step_two_lists(&c, &d));
}

// The unify calls match or build terms against cells they are given. Matching [1,9] against [one,
// x] binds x to 9. w becomes f(1,9), which then fails against f(x,x) because x is 9. A two-element
// list fails unify_singleton. unify_list_get_tail matches two heads and hands back the rest [1].
TEST_F(TermAccessTest, UnifyFamilyUnifiesPartsWithGivenCells) {
  cell* x = new_var();
  cell* one = new_int(1);
  cell* v = new_var();
  ASSERT_TRUE(unify_closed_list(v, {one, x}));
  EXPECT_EQ(text(v), "[1|[_|[]]]");
  ASSERT_TRUE(unify_closed_list(new_list({new_int(1), new_int(9)}), {one, x}));
  EXPECT_TRUE(is_integer_value(x, 9)) << "the given variable got the part";
  EXPECT_FALSE(unify_singleton(new_list({one, one}), one));
  cell* w = new_var();
  ASSERT_TRUE(unify_structure(w, F, {one, x}));
  EXPECT_EQ(text(w), "f500(1,9)");
  EXPECT_FALSE(unify_structure(w, F, {x, x}));
  cell tl;
  ASSERT_TRUE(unify_list_get_tail(new_list({one, one, one}), &tl, {one, one}));
  EXPECT_EQ(text(&tl), "[1|[]]");
  cell hd;
  cell* t2 = new_var();
  ASSERT_TRUE(unify_tail_get_head(new_var(), &hd, t2));
  EXPECT_TRUE(is_unbound(&hd));
  cell slot = *new_list({new_int(3), new_int(4)});
  ASSERT_TRUE(unify_tail_step_head(&slot, new_list({new_int(4)})));
  EXPECT_TRUE(is_integer_value(&slot, 3));
}

TEST_F(TermAccessTest, TemplatesCopyStaticBlocksAndFillSlots) {
  // t(Arg1, [Var0], 2.5, s(Arg2)) laid out as a module's static cells.
  cell box[2];
  fill_float_box(box, 2.5);
  cell tmpl[9];
  tmpl[0] = atom_cell(F);                                      // t/4
  tmpl[1] = make_cell(TAG_ARG_SLOT, 1, 1);                     // the last argument
  tmpl[2] = make_cell(TAG_STATIC_LIST, word_of_ptr(&tmpl[7]));
  tmpl[3] = make_cell(TAG_FLOAT, word_of_ptr(box));
  tmpl[4] = make_cell(TAG_STATIC_STRUCT, word_of_ptr(&tmpl[5]), 1);
  tmpl[5] = atom_cell(F + 1);                                  // s/1
  tmpl[6] = make_cell(TAG_ARG_SLOT, 2, 2);                     // the argument before it
  tmpl[7] = make_cell(TAG_VAR_SLOT, 0, 0);                     // [Var0|
  tmpl[8] = atom_cell(ATOM_NIL);                               //  []]
  cell top = make_cell(TAG_STATIC_STRUCT, word_of_ptr(tmpl), 4);

  frame f{};
  // Two arguments are pushed before the frame is set up. The expected text shows the template's
  // slot (1,1) reading 22 and slot (2,2) reading 11.
  local_push(int_cell(11));
  local_push(int_cell(22));
  entry_check(&f);
  // One frame variable, read as var_cell(&f, 0) and filled in by the template's variable slot.
  frame_alloc(&f, 0, 1);
  cell* dst = local_push(int_cell(0));
  cell* local_before = local_top;
  put_template(&f, &f, 0, &top, dst);
  EXPECT_EQ(local_top, local_before) << "the root and cursor cells are popped";
  EXPECT_EQ(dst->tag, TAG_STRUCT);
  EXPECT_EQ(text(dst), "f500(22,[_|[]],2.500000,f501(11))");
  // Binding frame variable 0 to 5 shows up inside dst, so the copy holds a reference to that
  // variable.
  ASSERT_TRUE(get_integer(var_cell(&f, 0), 5));
  EXPECT_EQ(text(dst), "f500(22,[5|[]],2.500000,f501(11))") << "the variable slot is a reference";
  EXPECT_EQ(ptr_of(*dst)[4].tag, TAG_STRUCT) << "sub-templates are copied too";

  // A bare variable slot used as the whole template gives that frame variable, which is already 5.
  cell slot = make_cell(TAG_VAR_SLOT, 0, 0);
  cell* d2 = local_push(int_cell(0));
  put_template(&f, &f, 0, &slot, d2);
  EXPECT_TRUE(is_integer_value(d2, 5));
}

// Each builder writes its result into a local cell from d to d+3. Unbound x goes in by reference,
// so binding it to 3 afterwards changes both the structure and the singleton.
TEST_F(TermAccessTest, BuildersAndTheirShapes) {
  frame f{};
  entry_check(&f);
  cell* x = new_var();
  // The results live on the local stack, where a collection in a later builder finds them.
  cell* d = local_top;
  for (int i = 0; i < 4; i++) local_push(int_cell(0));
  build_struct(&f, d, F, {x, new_int(1)});
  build_list(&f, d + 1, x, {new_int(1), new_int(2)});
  build_cons(&f, new_int(1), new_atom(ATOM_NIL), d + 2);
  build_singleton(&f, x, d + 3);
  EXPECT_EQ(text(d), "f500(_,1)");
  EXPECT_EQ(text(d + 1), "[1|[2|_]]");
  EXPECT_EQ(text(d + 2), "[1|[]]");
  ASSERT_TRUE(get_integer(x, 3));
  EXPECT_EQ(text(d), "f500(3,1)") << "unbound cells go in by reference";
  EXPECT_EQ(text(d + 3), "[3|[]]");
}

// The global stack has 64 cells, all owned by owner, so a collection frees nothing. With one free
// cell left, build_struct, frame_reserve of 5 and get_list of the unbound y each need more and
// raise ERR_GLOBAL_OVERFLOW.
TEST_F(TermAccessTest, FullGlobalStackRaisesErrorEighteenAtOnce) {
  area_sizes s = default_area_sizes;
  s.global = 64;
  allocate(s);
  frame owner{};  // owns every global cell: a collection frees nothing
  owner.global_mark = global_base;
  owner.cells = static_cast<int32_t>(global_limit - global_base);
  frame f{};
  f.parent = &owner;
  entry_check(&f);
  cell* x = new_var();
  cell* y = new_var();
  global_top = global_limit - 1;
  cell d;
  EXPECT_EQ(code_of([&] { build_struct(&f, &d, F, {x}); }), ERR_GLOBAL_OVERFLOW);
  EXPECT_EQ(code_of([&] { frame_reserve(&f, 5); }), ERR_GLOBAL_OVERFLOW);
  EXPECT_EQ(code_of([&] { get_list(y, &d, &d); }), ERR_GLOBAL_OVERFLOW)
      << "an unreserved get never writes past the global stack";
}

// frame_alloc(&f, 10, 3) places three unbound variable cells on the global stack from global_mark.
// frame_retry(&f, 2) brings local_top back to args, global_top to the mark plus 2 and the trail to
// its mark, which undoes the binding, and sets cells to 2.
TEST_F(TermAccessTest, FrameSteps) {
  frame f{};
  frame_enter(&f);
  frame_alloc(&f, 10, 3);
  EXPECT_EQ(f.cells, 3);
  EXPECT_EQ(global_top, f.global_mark + 3);
  for (unsigned i = 0; i < 3; i++) EXPECT_TRUE(is_unbound(*var_cell(&f, i)));
  ASSERT_TRUE(get_integer(var_cell(&f, 1), 4));
  local_push(int_cell(1));
  frame_retry(&f, 2);
  EXPECT_EQ(f.cells, 2);
  EXPECT_EQ(local_top, f.args);
  EXPECT_EQ(global_top, f.global_mark + 2);
  EXPECT_TRUE(is_unbound(*var_cell(&f, 1))) << "the retry undid the binding";
  EXPECT_EQ(trail_top, f.trail_mark);

  // With local_top at the soft limit, frame_enter raises ERR_LOCAL_OVERFLOW.
  local_top = local_soft_limit;
  frame g{};
  EXPECT_EQ(code_of([&] { frame_enter(&g); }), ERR_LOCAL_OVERFLOW);
}

TEST_F(TermAccessTest, ForeignReaders) {
  frame f{};
  entry_check(&f);
  // Each expect call raises ERR_TYPE for the wrong kind, including a float where an integer is
  // wanted. expect_atom follows a reference to the atom.
  EXPECT_EQ(code_of([] { expect_float(new_int(1)); }), ERR_TYPE);
  EXPECT_EQ(code_of([] { expect_integer(new_atom(A)); }), ERR_TYPE);
  EXPECT_EQ(code_of([] { expect_atom(new_var()); }), ERR_TYPE);
  EXPECT_EQ(code_of([&] { expect_integer(new_float(&f, 1.0)); }), ERR_TYPE);
  EXPECT_EQ(expect_float(new_float(&f, -0.5)), -0.5);
  EXPECT_EQ(expect_atom(new_cell(ref_cell(new_atom(A)))), A);

  cell* v = new_var();
  // unify_float binds v once, so unifying a different value afterwards fails.
  ASSERT_TRUE(unify_float(&f, v, 0.25));
  EXPECT_EQ(expect_float(v), 0.25);
  EXPECT_FALSE(unify_float(&f, v, 0.5));
  cell* l = new_var();
  cell* h = new_var();
  ASSERT_TRUE(unify_with_cons(&f, l, h, new_atom(ATOM_NIL)));
  ASSERT_TRUE(get_integer(h, 8));
  EXPECT_EQ(text(l), "[8|[]]");
  cell* fresh = push_fresh_variable(&f);
  // The fresh variable is a reference to an unbound cell below global_top.
  EXPECT_TRUE(is_ref(*fresh) && is_unbound(*ptr_of(*fresh)) && ptr_of(*fresh) < global_top);
}

// Two cells are pushed on the local stack, the head then the tail. Unbound parts go in by
// reference, so unifying the pushed cells binds x and t, while [] raises ERR_TYPE.
TEST_F(TermAccessTest, PushHeadAndTailPushesUnboundPartsByReference) {
  cell* x = new_var();
  cell* t = new_var();
  cell* pushed = push_head_and_tail(new_list({x}, t));
  EXPECT_EQ(local_top, pushed + 2);
  ASSERT_TRUE(unify_integer(pushed, 5) && unify_nil(pushed + 1));
  EXPECT_TRUE(is_integer_value(x, 5)) << "a binding through the pushed head reaches the list";
  EXPECT_TRUE(is_nil(t));
  EXPECT_EQ(code_of([] { push_head_and_tail(new_atom(ATOM_NIL)); }), ERR_TYPE);
}

// A builtin that records the frame it ran with (and that frame's parent, read while the frame
// lives) and overwrites that frame's marks.
frame* seen_frame;
frame* seen_parent;
// The parent is read during the call, while the frame still exists. The 4-cell global_alloc moves
// the marks, which the adapter must undo, and the result is the unification of the two arguments.
step spy_entry_2(frame* f) {
  seen_frame = f;
  seen_parent = f->parent;
  entry_check(f);
  global_alloc(f, 4);
  return unify(arg_cell(f, 2, 0), arg_cell(f, 2, 1)) ? SUCCEED : FAIL;
}

// call_builtin runs the entry with a new child frame whose parent is f. Afterwards f's args,
// marks, cell count and local_top are as they were, and f's variable 0 holds 3.
TEST_F(TermAccessTest, AdapterRunsTheBuiltinWithAChildFrame) {
  frame f{};
  entry_check(&f);
  frame_alloc(&f, 0, 1);
  frame before = f;
  cell* local_before = local_top;
  ASSERT_EQ(call_builtin(&f, spy_entry_2, {var_cell(&f, 0), new_int(3)}), SUCCEED);
  EXPECT_NE(seen_frame, &f);
  EXPECT_EQ(seen_parent, &f) << "the collector reaches the caller's variables";
  EXPECT_EQ(f.args, before.args);
  EXPECT_EQ(f.global_mark, before.global_mark);
  EXPECT_EQ(f.trail_mark, before.trail_mark);
  EXPECT_EQ(f.cells, 1);
  EXPECT_EQ(local_top, local_before);
  EXPECT_TRUE(is_integer_value(var_cell(&f, 0), 3)) << "arguments are pushed by reference";
}

}  // namespace
