// Templates, structures, lists and floats built on the global stack, collector-safe.
#include "build.h"

#include "float_box.h"
#include "term_access.h"

// ---- keeping pointers ----------------------------------------------------------------------
static cell keep_cell(const cell* p) {
  if (p >= global_base && p < global_limit) return ref_cell(p);
  return make_cell(TAG_INT, word_of_ptr(p));
}

cell* builder_alloc(frame* f, uword need, builder_inputs* in) {
  if (!gc_stress && static_cast<uword>(global_limit - global_top) >= need) return global_take(need);
  in->kept = local_top;
  local_push(keep_cell(in->dst));
  local_push(keep_cell(in->tail));
  for (unsigned i = 0; i < in->n; i++) local_push(keep_cell(in->cells[i]));
  cell* block = gc_and_alloc(f, need);  // may collect
  in->dst = ptr_of(in->kept[0]);
  in->tail = ptr_of(in->kept[1]);
  return block;
}

// ---- templates -----------------------------------------------------------------------------
// The cell that the template cell t stands for (may collect).
// A slot must name an argument cell below the argument top or one of the clause's variables:
// a template from a loaded file is checked only for its form, not for the clause it serves.
static cell template_value(frame* f, frame* gc, unsigned bias, const cell* t) {
  switch (t->tag) {
    case TAG_ARG_SLOT: {
      uword below = static_cast<uword>(t->small) + bias;
      if (below == 0 || below > static_cast<uword>(f->args - local_base)) raise_error(ERR_BAD_INSTRUCTION);
      return slot_value(f->args - below);
    }
    case TAG_VAR_SLOT:
      if (static_cast<int32_t>(t->small) >= f->cells) raise_error(ERR_BAD_INSTRUCTION);
      return slot_value(var_cell(f, t->small));
    case TAG_STATIC_STRUCT: {
      unsigned n = arity_of(*t);
      return struct_cell(copy_template_block(f, gc, bias, n + 1, ptr_of(*t)), n);  // may collect
    }
    case TAG_STATIC_LIST:
      return list_cell(copy_template_block(f, gc, bias, 2, ptr_of(*t)));  // may collect
    default: return *t;
  }
}

cell* copy_template_block(frame* f, frame* gc, unsigned bias, unsigned n, const cell* tmpl) {
  check_native_depth();
  cell* block = global_alloc(gc, n);  // may collect
  init_vars(block, n);
  // From here the block is reached through the root cell, and the cell being filled
  // through the cursor: nested copies may move both.
  cell* root = local_push(root_block_cell(block, n));
  cell* cursor = local_push(ref_cell(block));
  for (unsigned i = 0; i < n; i++) {
    *cursor = ref_cell(ptr_of(*root) + i);
    cell v = template_value(f, gc, bias, tmpl + i);  // may collect
    *ptr_of(*cursor) = v;
  }
  block = ptr_of(*root);
  local_top = root;
  return block;
}

void put_template(frame* f, frame* gc, unsigned bias, const cell* tmpl, cell* dst) {
  if (!is_static(*tmpl)) {
    *dst = template_value(f, gc, bias, tmpl);
    return;
  }
  cell* kept = local_push(keep_cell(dst));
  cell v = template_value(f, gc, bias, tmpl);  // may collect
  *ptr_of(*kept) = v;
  local_top = kept;
}

// ---- structures and lists ------------------------------------------------------------------
void build_struct(frame* f, cell* dst, word functor, unsigned n, cell* const* cells) {
  ORVEL_ASSERT(n >= 1 && n <= 255);
  builder_inputs in{dst, nullptr, cells, n, nullptr};
  cell* block = builder_alloc(f, static_cast<uword>(n) + 1, &in);  // may collect
  block[0] = atom_cell(functor);
  for (unsigned i = 0; i < n; i++) block[1 + i] = slot_value(in.elem(i));
  *in.dst = struct_cell(block, n);
  end_build(in);
}

// [C1..Cn|Tail]; a null tail stands for [].
void build_list(frame* f, cell* dst, unsigned n, cell* tail, cell* const* cells) {
  ORVEL_ASSERT(n >= 1);
  builder_inputs in{dst, tail, cells, n, nullptr};
  cell* block = builder_alloc(f, 2 * static_cast<uword>(n), &in);  // may collect
  for (unsigned i = 0; i < n; i++) {
    block[2 * i] = slot_value(in.elem(i));
    block[2 * i + 1] = list_cell(block + 2 * i + 2);
  }
  block[2 * n - 1] = in.tail ? slot_value(in.tail) : atom_cell(ATOM_NIL);
  *in.dst = list_cell(block);
  end_build(in);
}

void build_cons(frame* f, cell* head, cell* tail, cell* dst) { build_list(f, dst, 1, tail, &head); }
void build_singleton(frame* f, cell* x, cell* dst) { build_list(f, dst, 1, nullptr, &x); }

// ---- floats --------------------------------------------------------------------------------
void build_float(frame* f, double d, cell* dst) {
  builder_inputs in{dst, nullptr, nullptr, 0, nullptr};
  cell* box = builder_alloc(f, 2, &in);  // may collect
  fill_float_box(box, d);
  *in.dst = make_cell(TAG_FLOAT, word_of_ptr(box));
  end_build(in);
}

cell* new_float(frame* f, double d) {
  cell* c = global_alloc(f, 3);  // may collect
  fill_float_box(c + 1, d);
  c[0] = make_cell(TAG_FLOAT, word_of_ptr(c + 1));
  return c;
}
