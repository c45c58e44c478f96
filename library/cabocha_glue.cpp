// The CaboCha glue: parsers made from option names, texts parsed into the library's result
// text or into a tree whose tokens and chunks become Prolog terms. Written on the foreign
// interface. The library (libcabocha.so, the stand-in over MeCab) is loaded on first use by
// its full path in the installation directory, never from the system's search path; without
// it cabocha_new/2 fails and cabocha_strerror(0, M) gives the loader's message.
//
// Parsers and trees are keys of the handle table. A parser has one tree, rebuilt by each of
// its parses, so the tree key is retired by the parser's next parse and by its destruction: a
// stale tree key fails instead of reading records that changed or were freed.
#include "cabocha_glue.h"

#include <cstring>

#include "areas.h"
#include "cabocha_stand_in.h"
#include "foreign_interface.h"
#include "handle_table.h"
#include "plat_dynlib.h"
#include "startup_registration.h"

namespace {

enum cabocha_atom_index { C_STAR, CABOCHA_ATOM_COUNT };
module_atom atoms_table[CABOCHA_ATOM_COUNT] = {{"*", 0}};

constexpr int MAX_OPTIONS = 30;
constexpr size_t TEXT_BUFFER_SIZE = 2048;
constexpr size_t MESSAGE_SIZE = 512;

// The library's functions once loaded.
struct cabocha_library {
  bool tried;
  bool loaded;
  char message[MESSAGE_SIZE];  // the loader's message when loading failed
  cabocha_new_fn create;
  cabocha_strerror_fn strerror;
  cabocha_destroy_fn destroy;
  cabocha_sparse_tostr2_fn sparse_tostr2;
  cabocha_sparse_totree2_fn sparse_totree2;
  cabocha_tree_size_fn tree_size;
  cabocha_tree_get_token_fn tree_get_token;
};
cabocha_library lib;

bool load_library() {
  if (lib.tried) return lib.loaded;
  lib.tried = true;
  char path[4096];
  if (!install_path("libcabocha.so", path, sizeof path)) {
    std::strcpy(lib.message, "libcabocha.so: the installation directory is unknown");
    return false;
  }
  void* library = plat_library_open(path, lib.message, sizeof lib.message);
  if (!library) return false;
  const struct {
    const char* name;
    void** slot;
  } symbols[] = {
      {"cabocha_new", reinterpret_cast<void**>(&lib.create)},
      {"cabocha_strerror", reinterpret_cast<void**>(&lib.strerror)},
      {"cabocha_destroy", reinterpret_cast<void**>(&lib.destroy)},
      {"cabocha_sparse_tostr2", reinterpret_cast<void**>(&lib.sparse_tostr2)},
      {"cabocha_sparse_totree2", reinterpret_cast<void**>(&lib.sparse_totree2)},
      {"cabocha_tree_size", reinterpret_cast<void**>(&lib.tree_size)},
      {"cabocha_tree_get_token", reinterpret_cast<void**>(&lib.tree_get_token)},
  };
  for (const auto& s : symbols) {
    *s.slot = plat_library_symbol(library, s.name, lib.message, sizeof lib.message);
    if (!*s.slot) return false;
  }
  lib.loaded = true;
  return true;
}

struct parser_entry {
  cabocha_parser* parser;
  int32_t tree_key;  // the key of its tree, or 0
};

step result(bool ok) { return ok ? SUCCEED : FAIL; }

parser_entry* parser_of(int32_t key) {
  return static_cast<parser_entry*>(handle_get(HANDLE_CABOCHA_PARSER, key));
}

void retire_tree(parser_entry* p) {
  if (p->tree_key) handle_retire(HANDLE_CABOCHA_TREE, p->tree_key);
  p->tree_key = 0;
}

// ---- terms ---------------------------------------------------------------------------------

// The next element of the list being built at *tail: its cell in *head (0), or -1 when the
// list does not match (the mark is restored).
int open_element(frame* f, cell** tail, cell** head, cell** rest) {
  *rest = foreign_list_next(f, *tail, head);  // may collect
  return *rest ? 0 : -1;
}

// After an element is made: its cells are given back and the tail takes the head's place, so
// the local stack stays flat however long the list.
void close_element(cell** tail, cell* head, cell* rest) {
  *head = *rest;  // a reference to the tail's unbound global cell
  local_top = head + 1;
  *tail = head;
}

int add_atom(frame* f, cell** tail, word atom) {
  cell *head, *rest;
  if (open_element(f, tail, &head, &rest) != 0) return -1;
  if (unify_foreign_atom(atom, head) != 0) return -1;
  close_element(tail, head, rest);
  return 0;
}

int add_text(frame* f, cell** tail, const char* text) {
  return add_atom(f, tail, foreign_atom_from_string(f, text ? text : ""));  // may collect
}

// A further text: the atom * when it is null or empty.
int add_text_or_star(frame* f, cell** tail, const char* text) {
  if (!text || !*text) return add_atom(f, tail, atoms_table[C_STAR].atom);
  return add_text(f, tail, text);
}

int add_integer(frame* f, cell** tail, int32_t n) {
  cell *head, *rest;
  if (open_element(f, tail, &head, &rest) != 0) return -1;
  if (unify_foreign_integer(n, head) != 0) return -1;
  close_element(tail, head, rest);
  return 0;
}

int add_float(frame* f, cell** tail, double d) {
  cell *head, *rest;
  if (open_element(f, tail, &head, &rest) != 0) return -1;
  if (unify_foreign_float(f, d, head) != 0) return -1;
  close_element(tail, head, rest);
  return 0;
}

// The atoms of texts, up to max of them, ending at the first null (or empty, with stop_empty)
// text, as a list unified with target.
int text_list(frame* f, const char* const* texts, int max, bool stop_empty, cell* target) {
  begin_foreign_call(0);
  cell* tail = target;
  for (int i = 0; i < max && texts[i] && (!stop_empty || texts[i][0]); i++)
    if (add_text(f, &tail, texts[i]) != 0) return -1;
  return foreign_list_close(tail);
}

int add_text_list(frame* f, cell** tail, const char* const* texts, int max, bool stop_empty) {
  cell *head, *rest;
  if (open_element(f, tail, &head, &rest) != 0) return -1;
  if (text_list(f, texts, max, stop_empty, head) != 0) return -1;
  close_element(tail, head, rest);
  return 0;
}

// Adds the token's items to the list being built at *tail: Surface, Feature,
// NormalizedSurface, FeatureList, the four further texts, the integer.
int add_token_items(frame* f, cell** tail, const cabocha_token_record* t) {
  if (add_text(f, tail, t->surface) != 0 || add_text(f, tail, t->feature) != 0 ||
      add_text(f, tail, t->normalized_surface) != 0 ||
      add_text_list(f, tail, t->features, CABOCHA_TOKEN_FEATURES, false) != 0)
    return -1;
  for (int k = 0; k < 4; k++)
    if (add_text_or_star(f, tail, t->texts[k]) != 0) return -1;
  return add_integer(f, tail, t->offset);
}

int token_term(frame* f, const cabocha_token_record* t, cell* target) {
  begin_foreign_call(0);
  cell* tail = target;
  if (add_token_items(f, &tail, t) != 0) return -1;
  return foreign_list_close(tail);
}

// [Link, Head, Func, Info, Score, FeatureList, Token1, ..., TokenN] of the chunk whose tokens
// are first to end - 1.
int chunk_term(frame* f, cabocha_tree* tree, const cabocha_chunk_record* c, size_t first,
               size_t end, cell* target) {
  begin_foreign_call(0);
  cell* tail = target;
  if (add_integer(f, &tail, c->link) != 0 || add_integer(f, &tail, c->head) != 0 ||
      add_integer(f, &tail, c->func) != 0 || add_text_or_star(f, &tail, c->text) != 0 ||
      add_float(f, &tail, c->score) != 0 ||
      add_text_list(f, &tail, c->features, CABOCHA_CHUNK_FEATURES, true) != 0)
    return -1;
  for (size_t k = first; k < end; k++) {
    const cabocha_token_record* t = lib.tree_get_token(tree, k);
    cell *head, *rest;
    if (!t || open_element(f, &tail, &head, &rest) != 0) return -1;
    if (token_term(f, t, head) != 0) return -1;
    close_element(&tail, head, rest);
  }
  return foreign_list_close(tail);
}

int add_chunk(frame* f, cell** tail, cabocha_tree* tree, const cabocha_chunk_record* c,
              size_t first, size_t end) {
  cell *head, *rest;
  if (open_element(f, tail, &head, &rest) != 0) return -1;
  if (chunk_term(f, tree, c, first, end, head) != 0) return -1;
  close_element(tail, head, rest);
  return 0;
}

// The chunk terms of the tree in token order: a chunk runs from the token that starts it to
// the token before the next start; tokens before the first start belong to none.
int chunk_list(frame* f, cabocha_tree* tree, cell* target) {
  size_t size = lib.tree_size(tree);
  if (size == 0) return -1;
  begin_foreign_call(0);
  cell* tail = target;
  const cabocha_chunk_record* chunk = nullptr;
  size_t first = 0;
  for (size_t i = 0; i < size; i++) {
    const cabocha_token_record* t = lib.tree_get_token(tree, i);
    if (!t) return -1;
    if (!t->chunk) continue;
    if (chunk && add_chunk(f, &tail, tree, chunk, first, i) != 0) return -1;
    chunk = t->chunk;
    first = i;
  }
  if (!chunk || add_chunk(f, &tail, tree, chunk, first, size) != 0) return -1;
  return foreign_list_close(tail);
}

// ---- the predicates ------------------------------------------------------------------------

step cabocha_strerror_2(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 2, 0));
  const char* msg;
  if (key == 0) {
    msg = load_library() ? lib.strerror(nullptr) : lib.message;
  } else {
    parser_entry* p = parser_of(key);
    if (!p) return FAIL;
    msg = lib.strerror(p->parser);
  }
  if (!msg) return FAIL;
  return result(unify_foreign_atom(foreign_atom_from_string(f, msg), arg_cell(f, 2, 1)) == 0);
}

step cabocha_new_2(frame* f) {
  entry_check(f);
  char* argv[MAX_OPTIONS + 1];
  int argc = foreign_string_array(f, arg_cell(f, 2, 1), argv, MAX_OPTIONS);
  if (argc < 0) return FAIL;
  cabocha_parser* parser = load_library() ? lib.create(argc, argv) : nullptr;
  for (int i = 0; i < argc; i++) foreign_free(argv[i]);
  if (!parser) return FAIL;
  parser_entry* p = static_cast<parser_entry*>(foreign_malloc(sizeof(parser_entry)));
  if (!p) {
    lib.destroy(parser);
    return FAIL;
  }
  *p = {parser, 0};
  int32_t key = handle_add(HANDLE_CABOCHA_PARSER, p);
  if (key && unify_foreign_integer(key, arg_cell(f, 2, 0)) == 0) return SUCCEED;
  if (key) handle_retire(HANDLE_CABOCHA_PARSER, key);
  lib.destroy(parser);
  foreign_free(p);
  return FAIL;
}

step cabocha_destroy_1(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 1, 0));
  if (key == 0) return FAIL;
  parser_entry* p = static_cast<parser_entry*>(handle_retire(HANDLE_CABOCHA_PARSER, key));
  if (!p) return SUCCEED;
  retire_tree(p);
  lib.destroy(p->parser);
  foreign_free(p);
  return SUCCEED;
}

// The parser and the text of a parse; null parser when the key names none. The parser's tree
// key is retired: the library rebuilds the tree whatever the outcome.
parser_entry* parse_arguments(frame* f, cell* args, char* buf, const char** text,
                              size_t* length) {
  int32_t key = get_foreign_integer(f, args);
  *text = foreign_text_of(f, args + 1, buf, TEXT_BUFFER_SIZE, length);
  parser_entry* p = parser_of(key);
  if (p) retire_tree(p);
  return *text ? p : nullptr;
}

step cabocha_sparse_tostr_3(frame* f) {
  entry_check(f);
  char buf[TEXT_BUFFER_SIZE];
  const char* text;
  size_t length;
  parser_entry* p = parse_arguments(f, arg_cell(f, 3, 0), buf, &text, &length);
  if (!p) return FAIL;
  const char* r = lib.sparse_tostr2(p->parser, text, length);
  if (!r) return FAIL;
  cell* codes = foreign_string_codes(f, r);  // may collect
  return result(unify_foreign_term(f, codes, arg_cell(f, 3, 2)) == 0);
}

step cabocha_sparse_totree_3(frame* f) {
  entry_check(f);
  char buf[TEXT_BUFFER_SIZE];
  const char* text;
  size_t length;
  parser_entry* p = parse_arguments(f, arg_cell(f, 3, 0), buf, &text, &length);
  if (!p) return FAIL;
  cabocha_tree* tree = lib.sparse_totree2(p->parser, text, length);
  if (!tree) return FAIL;
  int32_t key = handle_add(HANDLE_CABOCHA_TREE, tree);
  if (!key) return FAIL;
  p->tree_key = key;
  return result(unify_foreign_integer(key, arg_cell(f, 3, 2)) == 0);
}

cabocha_tree* tree_of(frame* f, cell* arg) {
  return static_cast<cabocha_tree*>(
      handle_get(HANDLE_CABOCHA_TREE, get_foreign_integer(f, arg)));
}

step cabocha_tree_size_2(frame* f) {
  entry_check(f);
  cabocha_tree* tree = tree_of(f, arg_cell(f, 2, 0));
  if (!tree) return FAIL;
  size_t size = lib.tree_size(tree);
  if (size > INT32_MAX) return FAIL;
  return result(unify_foreign_integer(static_cast<int32_t>(size), arg_cell(f, 2, 1)) == 0);
}

step cabocha_tree_get_token_3(frame* f) {
  entry_check(f);
  cabocha_tree* tree = tree_of(f, arg_cell(f, 3, 0));
  word index = get_foreign_integer(f, arg_cell(f, 3, 1));
  if (!tree || index < 0) return FAIL;
  const cabocha_token_record* t = lib.tree_get_token(tree, static_cast<size_t>(index));
  if (!t) return FAIL;
  return result(token_term(f, t, arg_cell(f, 3, 2)) == 0);
}

step cabocha_tree_get_chunk_list_2(frame* f) {
  entry_check(f);
  cabocha_tree* tree = tree_of(f, arg_cell(f, 2, 0));
  if (!tree) return FAIL;
  return result(chunk_list(f, tree, arg_cell(f, 2, 1)) == 0);
}

void cabocha_setup(frame* f) {
  register_foreign_predicate(f, "cabocha_strerror", 2, cabocha_strerror_2);
  register_foreign_predicate(f, "cabocha_new", 2, cabocha_new_2);
  register_foreign_predicate(f, "cabocha_destroy", 1, cabocha_destroy_1);
  register_foreign_predicate(f, "cabocha_sparse_tostr", 3, cabocha_sparse_tostr_3);
  register_foreign_predicate(f, "cabocha_sparse_totree", 3, cabocha_sparse_totree_3);
  register_foreign_predicate(f, "cabocha_tree_size", 2, cabocha_tree_size_2);
  register_foreign_predicate(f, "cabocha_tree_get_token", 3, cabocha_tree_get_token_3);
  register_foreign_predicate(f, "cabocha_tree_get_chunk_list", 2, cabocha_tree_get_chunk_list_2);
}

}  // namespace

const module_desc cabocha_glue_module = {
    "cabocha_glue", atoms_table, CABOCHA_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    nullptr,        0,           cabocha_setup,
};
