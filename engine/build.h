// Building terms on the global stack: static templates (put_template), structures, lists and
// floats. Every routine here may collect; it keeps the pointers it still needs on the local
// stack across the collection (tag 0 when they point into the global stack, so the collector
// updates them; tag 2 otherwise, so it leaves them alone).
#pragma once
#include <initializer_list>

#include "areas.h"
#include "cell.h"
#include "frame.h"

// ---- root blocks ---------------------------------------------------------------------------
// A TAG_ROOT_BLOCK cell on the local stack names a global block of cells being filled: value
// = its first cell, small = its number of cells minus one (a 255-argument structure has 256
// cells). The collector keeps the block alive and rewrites the value when it moves it.
inline cell root_block_cell(const cell* block, unsigned n) {
  return make_cell(TAG_ROOT_BLOCK, word_of_ptr(block), n - 1);
}
inline unsigned root_block_size(cell c) { return c.small + 1u; }

// ---- templates -----------------------------------------------------------------------------
// Instantiates the static template cell tmpl into dst (may collect). f gives the slots: a
// TAG_ARG_SLOT k stands for the cell at f->args - k - bias (k = 1, bias 0: the last argument),
// a TAG_VAR_SLOT k for the clause variable at f->global_mark + k, both handed out by the slot
// rule. Static structures and lists are copied onto the global stack with everything inside
// them; any other cell is copied. gc is the frame handed to the collector.
void put_template(frame* f, frame* gc, unsigned bias, const cell* tmpl, cell* dst);

// Copies the n template cells at tmpl into a new global block and answers the block (may
// collect; sub-templates are copied too).
cell* copy_template_block(frame* f, frame* gc, unsigned bias, unsigned n, const cell* tmpl);

// ---- structures and lists ------------------------------------------------------------------
// Each stores the new term into dst; the given cells go into it by the slot rule.
void build_struct(frame* f, cell* dst, word functor, unsigned n, cell* const* cells);
void build_list(frame* f, cell* dst, unsigned n, cell* tail, cell* const* cells);  // [C1..Cn|Tail]
void build_cons(frame* f, cell* head, cell* tail, cell* dst);                        // [Head|Tail]
void build_singleton(frame* f, cell* x, cell* dst);                                  // [X]

inline void build_struct(frame* f, cell* dst, word functor, std::initializer_list<cell*> cells) {
  build_struct(f, dst, functor, static_cast<unsigned>(cells.size()), cells.begin());
}
inline void build_list(frame* f, cell* dst, cell* tail, std::initializer_list<cell*> cells) {
  build_list(f, dst, static_cast<unsigned>(cells.size()), tail, cells.begin());
}

// ---- floats --------------------------------------------------------------------------------
// dst := a float cell for d whose box is two new global cells (may collect).
void build_float(frame* f, double d, cell* dst);
// A new global float cell for d with its box: three cells (may collect).
cell* new_float(frame* f, double d);

// ---- keeping pointers across a collection --------------------------------------------------
// The cells a builder reads. After a collection they are read through their kept copies on
// the local stack, which the collector has updated.
struct builder_inputs {
  cell* dst;             // where the result goes
  cell* tail;            // a given tail cell, or null
  cell* const* cells;    // the given element cells
  unsigned n;            // how many
  cell* kept;            // null, or the keep cells [dst, tail, cells...] on the local stack
  cell* elem(unsigned i) const { return kept ? ptr_of(kept[2 + i]) : cells[i]; }
};

// need global cells for a builder (may collect): when a collection is needed, in's pointers
// are kept on the local stack first and read back after it. end_build pops them.
cell* builder_alloc(frame* f, uword need, builder_inputs* in);
inline void end_build(const builder_inputs& in) {
  if (in.kept) local_top = in.kept;
}
