// The writer: spacing, quoting, operators, lists with their limits and loop guards, the
// depth limit, floats, and that writeq's text reads back as the same term.
#include <gtest/gtest.h>

#include <string>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "errors.h"
#include "global_gc.h"
#include "heap_gc.h"
#include "interpreter.h"
#include "interrupt.h"
#include "jump.h"
#include "kernel_entries.h"
#include "solve_support.h"
#include "read_write_support.h"
#include "stream.h"
#include "stream_kinds.h"
#include "writer.h"

namespace {

// Adds nothing to ReadWriteTest; the separate name only groups these cases under WriterTest.
class WriterTest : public ReadWriteTest {};

// Each text read, then written by write, writeq and display. Every writeq text must read
// back to a term that writeq writes the same way.
TEST_F(WriterTest, TermToText) {
  // One source text and the text each of the three flag sets must give for it.
  struct row {
    const char* text;
    const char* write;
    const char* writeq;
    const char* display;
  };
  // Example: in "1-(-1)." the second operand is the number -1, so write and writeq need a space
  // after the infix minus ("1- -1") to keep it from reading as one token, while display writes
  // every operator term in prefix form, "-(1,-1)", leaving -1 a number.
  const row rows[] = {
      {"1-(-1).", "1- -1", "1- -1", "-(1,-1)"},
      {"-(1).", "-1", "-1", "-(1)"},
      {"-(-(a)).", "-(-a)", "-(-a)", "-(-(a))"},
      {"-((a,b)).", "- (a,b)", "- (a,b)", "-((a,b))"},
      {"1+2.", "1+2", "1+2", "+(1,2)"},
      {"(a,b).", "a,b", "a,b", "(a,b)"},
      {"f(x) mod 2.", "f(x)mod 2", "f(x)mod 2", "mod(f(x),2)"},
      {"'A'.", "A", "'A'", "'A'"},
      {"''.", "", "''", "''"},
      {"[a|b].", "[a|b]", "[a|b]", "[a|b]"},
      {"[1,2,3].", "[1,2,3]", "[1,2,3]", "[1,2,3]"},
      {"'a b'.", "a b", "'a b'", "'a b'"},
      {"[].", "[]", "[]", "[]"},
      {"{}.", "{}", "{}", "{}"},
      {"','.", ",", "','", "','"},
      {"'don''t'.", "don't", "'don''t'", "'don''t'"},
      {"'%'.", "%", "'%'", "'%'"},
      {"'/*'.", "/*", "'/*'", "'/*'"},
      {"f(;, !, '|').", "f(;,!,|)", "f(;,!,|)", "f(;,!,|)"},
      {"a:-b,c;d->e.", "a:-b,c;d->e", "a:-b,c;d->e", ":-(a,;((b,c),->(d,e)))"},
      {"f((a:-b)).", "f((a:-b))", "f((a:-b))", "f(:-(a,b))"},
      {"1-(2-3).", "1-(2-3)", "1-(2-3)", "-(1,-(2,3))"},
      {"(2^3)^4.", "(2^3)^4", "(2^3)^4", "^(^(2,3),4)"},
      {"- a.", "-a", "-a", "-(a)"},
      {"a = -b.", "a= -b", "a= -b", "=(a,-(b))"},
      {"1 + -2.", "1+ -2", "1+ -2", "+(1,-2)"},
      {"{a,b}.", "{a,b}", "{a,b}", "{(a,b)}"},
      {"'A'(x).", "A(x)", "'A'(x)", "'A'(x)"},
      {"a is b mod c.", "a is b mod c", "a is b mod c", "is(a,mod(b,c))"},
      {"\"ab\".", "[97,98]", "[97,98]", "[97,98]"},
      {"1.0.", "1.00000000000000", "1.00000000000000", "1.00000000000000"},
      {"1.0e20.", "1.00000000000000e+20", "1.00000000000000e+20", "1.00000000000000e+20"},
      {"1.0e-5.", "1.00000000000000e-05", "1.00000000000000e-05", "1.00000000000000e-05"},
      {"-0.0.", "-0.00000000000000", "-0.00000000000000", "-0.00000000000000"},
      {"\\+a.", "\\+a", "\\+a", "\\+(a)"},
      {"f(- , a).", "f(-,a)", "f(-,a)", "f(-,a)"},
  };
  for (const row& r : rows) {
    EXPECT_EQ(rewritten(r.text, WRITE_FLAGS), r.write) << r.text;
    EXPECT_EQ(rewritten(r.text, WRITEQ_FLAGS), r.writeq) << r.text;
    EXPECT_EQ(rewritten(r.text, DISPLAY_FLAGS), r.display) << r.text;
    // The space before the end dot keeps a final symbol character of the writeq text from joining
    // the dot into one token.
    std::string again = std::string(r.writeq) + " .";
    // The one-argument rewritten must give back the writeq column exactly, so a second read and
    // write changes nothing.
    EXPECT_EQ(rewritten(again.c_str()), r.writeq) << "read back: " << again;
  }
}

TEST_F(WriterTest, VariablesShowTheirNameAndPlace) {
  // X appears twice, so both occurrences must show one name and one place.
  cell* t = read_text("f(X, _, X).");
  ASSERT_NE(t, nullptr);
  // The arguments start in the cell just after the functor cell of f/3.
  const cell* args = ptr_of(deref(*t)) + 1;
  // The place is the offset from global_base of the cell the variable dereferences to; both X
  // occurrences reach the same cell and so the same number.
  std::string x = std::to_string(deref_ptr(const_cast<cell*>(&args[0])) - global_base);
  std::string anon = std::to_string(deref_ptr(const_cast<cell*>(&args[1])) - global_base);
  // A named variable shows "X_" and its place, the anonymous one "__" and its place.
  EXPECT_EQ(written(t), "f(X_" + x + ",__" + anon + ",X_" + x + ")");
  // A cell made outside the reader has no name, so only "_" and its offset are written.
  cell* v = global_alloc(nullptr, 1);
  *v = unbound_cell();
  EXPECT_EQ(written(v), "_" + std::to_string(v - global_base));
}

// A list [1..n] on the global stack.
cell* numbers(word n) {
  // Two cells per element, head then tail, side by side; each tail points at the next pair and the
  // last holds []. For n = 2: {1, list→pairs+2, 2, []}.
  cell* pairs = global_alloc(nullptr, 2 * static_cast<uword>(n));
  for (word i = 0; i < n; i++) {
    pairs[2 * i] = int_cell(i + 1);
    pairs[2 * i + 1] = i + 1 < n ? list_cell(pairs + 2 * i + 2) : atom_cell(ATOM_NIL);
  }
  // The list cell lives in a cell of its own, so callers get a cell* to write as they do with
  // read_text's result.
  cell* c = global_alloc(nullptr, 1);
  *c = list_cell(pairs);
  return c;
}

TEST_F(WriterTest, ListLengthLimitAndLoops) {
  // With a limit of 2, two elements print whole and anything past them becomes "|~".
  write_list_length = 2;
  EXPECT_EQ(written(numbers(2)), "[1,2]");
  EXPECT_EQ(written(numbers(3)), "[1,2|~]");
  // The text a program reads back (the child protocol) has every element, the limit kept.
  EXPECT_EQ(written(numbers(3), WRITEQ_FLAGS | WF_WHOLE_LISTS), "[1,2,3]");
  // WF_WHOLE_LISTS only ignores the limit for that write; the global keeps its value, so the next
  // plain write is cut again.
  EXPECT_EQ(write_list_length, 2);
  EXPECT_EQ(written(numbers(3)), "[1,2|~]");
  // Raised far above the lists below, so what they show comes from the loop guard, not the length
  // limit.
  write_list_length = 3000;
  // Cells 0 and 1 are one list pair; cell 2 is the list cell pointing at it, the term being
  // written.
  cell* pair = global_alloc(nullptr, 3);
  pair[0] = atom_cell(ATOM_TRUE);
  pair[1] = list_cell(pair);  // X = [true|X]
  pair[2] = list_cell(pair);
  // The tail leads back to the same pair, so after one element the writer stops with "<LOOP>" in
  // place of the tail.
  EXPECT_EQ(written(&pair[2]), "[true|<LOOP>]");
  // Now the only element is the list itself and the tail is [], so the loop is reported where the
  // head would be.
  pair[0] = list_cell(pair);  // the head points back as well
  pair[1] = atom_cell(ATOM_NIL);
  EXPECT_EQ(written(&pair[2]), "[<LOOP>]");
}

TEST_F(WriterTest, DeepTermsEndInATilde) {
  word f = intern_atom(nullptr, "f");
  // The term is built inside out: each round makes a new f/1 block whose argument is the current
  // term, then points inner at that block.
  cell* inner = global_alloc(nullptr, 1);
  *inner = atom_cell(ATOM_TRUE);
  for (int i = 0; i < 300; i++) {
    cell* block = global_alloc(nullptr, 2);
    block[0] = atom_cell(f);
    block[1] = *inner;
    *inner = struct_cell(block, 1);
  }
  std::string out = written(inner);
  // 300 levels are built but only 127 "f(" are written; the level past them is a single "~", then
  // the 127 brackets close.
  EXPECT_EQ(out, std::string(127 * 2, ' ').replace(0, 254, [] {
              std::string s;
              for (int i = 0; i < 127; i++) s += "f(";
              return s;
            }()) + "~" + std::string(127, ')'));
}

TEST_F(WriterTest, LongAtomsAreWrittenWhole) {
  // 300 characters with one quote in the middle, so quoting must double it: the quoted text is 300
  // + 1 + 2 = 303 characters.
  std::string name(300, 'q');
  name[150] = '\'';
  cell* a = global_alloc(nullptr, 1);
  *a = atom_cell(intern_atom(nullptr, name.c_str()));
  std::string doubled = name;
  doubled.insert(150, "'");
  // write does not quote, so the name comes out exactly as interned, quote and all.
  EXPECT_EQ(written(a, WRITE_FLAGS), name);
  // written with no flags quotes the atom, so the inner quote comes out doubled.
  EXPECT_EQ(written(a), "'" + doubled + "'");
}

TEST_F(WriterTest, StreamsAndSlots) {
  // A stream cell, slot 1 of a variable area, and an integer.
  cell c[3] = {stream_cell(string_stream), make_cell(TAG_VAR_SLOT, 0, 1), int_cell(7)};
  // A stream is written as "fp_" followed by lowercase hex digits only.
  std::string fp = written(&c[0]);
  EXPECT_EQ(fp.substr(0, 3), "fp_");
  EXPECT_EQ(fp.find_first_not_of("0123456789abcdef", 3), std::string::npos) << fp;
  // With no variable area to look in, a slot is written as "_" and its number.
  EXPECT_EQ(written(&c[1]), "_1");
  std::string out;
  // With a variable area, slot 1 is the cell one stride (2) in.
  const cell area[4] = {int_cell(0), int_cell(0), int_cell(42), int_cell(0)};
  stream_object* s = string_stream;
  // Cleared first so the text read back holds only this write.
  string_stream_clear();
  write_term(nullptr, s, &c[1], 0, WC_NOTHING, WRITEQ_FLAGS, area, 2);
  EXPECT_EQ(std::string(string_stream_text(), string_stream_length()), "42");
}

// An interrupt in the middle of a write, answered b: the writer holds raw pointers into the
// term, so the level opened there runs with both collectors held off. A collection asked for
// does nothing, a shortage raises error 18, and the write then ends with the same text.
namespace interrupted_write {
// Where put appends; pointed at a different string for each of the two writes.
std::string* out;
int put_count;
// The stream's put function: on its 200th call it raises interrupt_pending, so the writer meets
// the interrupt partway through the term; each code is kept as its low byte.
int put(int code, stream_object*) {
  if (++put_count == 200) interrupt_pending = 1;
  out->push_back(static_cast<char>(code & 0xFF));
  return code;
}
// Filled in by break_level while write_term is still running, and checked by the test after it
// returns.
int held_in_level, greclaim_solutions, reclaim_solutions, shortage_code, levels;
unsigned long global_runs, heap_runs;
void break_level(frame*) {  // stands for the dialogue answered b
  levels++;
  held_in_level = collectors_held;
  unsigned long g = global_collections, h = heap_collections;
  greclaim_solutions = solve(bi_s_greclaim_0, {});
  reclaim_solutions = solve(bi_s_reclaim_0, {});
  // Asks for one cell more than lies between global_top and global_limit, so only a collection
  // could meet it; code_of keeps the error code raised instead.
  shortage_code = code_of([] { gc_and_alloc(nullptr, static_cast<uword>(global_limit - global_top) + 1); });
  // The counter differences show whether either collector ran while the level lasted.
  global_runs = global_collections - g;
  heap_runs = heap_collections - h;
}
}  // namespace interrupted_write

TEST_F(WriterTest, AnInterruptedWriteRunsItsBreakLevelWithTheCollectorsHeld) {
  namespace iw = interrupted_write;
  std::string text = "[";
  // 300 elements, each with a variable, a quoted atom and a float, so the output runs well past
  // 200 characters and the interrupt lands inside the term.
  for (int i = 0; i < 300; i++) text += (i ? ",f(X" : "f(X") + std::to_string(i) + ",'a b',[1,2.5])";
  text += "].";
  cell* t = read_text(text.c_str());
  ASSERT_NE(t, nullptr);
  frame* f = &last_read_frame();
  stream_object* s =
      new_stream(iw::put, stream_refuse_get, stream_close_nothing, ATOM_USER, STREAM_NUL);
  std::string plain, interrupted;
  iw::out = &plain;
  // Far below 200, so the first write never reaches the interrupt and gives the text to compare
  // against.
  iw::put_count = -1000000;  // no interrupt
  ASSERT_EQ(code_of([&] { write_term(f, s, t, 0, WC_NOTHING, WRITEQ_FLAGS, nullptr, 0); }), 0);
  ASSERT_GT(plain.size(), 1000u);

  // Both hooks are saved and put back once the interrupted write is over.
  void (*writer_hook)(frame*) = interrupt_prompt_hook;
  void (*dialogue)(frame*) = interrupt_dialogue_hook;
  interrupt_prompt_hook = interrupt_prompt_holding;
  interrupt_dialogue_hook = iw::break_level;
  iw::out = &interrupted;
  iw::put_count = 0;
  iw::levels = 0;
  int code = code_of([&] { write_term(f, s, t, 0, WC_NOTHING, WRITEQ_FLAGS, nullptr, 0); });
  // Restored before any check, so later tests get the usual hooks whatever the outcome.
  interrupt_prompt_hook = writer_hook;
  interrupt_dialogue_hook = dialogue;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(iw::levels, 1);
  EXPECT_EQ(iw::held_in_level, 1);
  EXPECT_EQ(iw::greclaim_solutions, 1);
  EXPECT_EQ(iw::reclaim_solutions, 1);
  EXPECT_EQ(iw::shortage_code, ERR_GLOBAL_OVERFLOW);
  EXPECT_EQ(iw::global_runs, 0u);
  EXPECT_EQ(iw::heap_runs, 0u);
  EXPECT_EQ(collectors_held, 0) << "the hold ends with the level";
  // The interrupt and the level run inside it changed not one character of the output.
  EXPECT_EQ(interrupted, plain);
}

// Left by an abort, the level's hold ends too.
TEST_F(WriterTest, AnAbortFromTheInterruptedWriteEndsTheHold) {
  cell* t = read_text("f(a, b, c, d).");
  ASSERT_NE(t, nullptr);
  void (*dialogue)(frame*) = interrupt_dialogue_hook;
  // interrupt_abort as the dialogue makes the level end with JMP_ABORT, not return normally.
  interrupt_dialogue_hook = interrupt_abort;
  interrupt_pending = 1;
  // Called directly with an interrupt pending; code_of catches the abort so the state it leaves
  // can be checked.
  int code = code_of([&] { interrupt_prompt_holding(&last_read_frame()); });
  interrupt_dialogue_hook = dialogue;
  EXPECT_EQ(code, JMP_ABORT);
  EXPECT_EQ(collectors_held, 0);
  // The pending interrupt was consumed, not left to fire again.
  EXPECT_EQ(interrupt_pending, 0);
}

}  // namespace
