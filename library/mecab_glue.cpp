// The MeCab glue: taggers made from option names, texts analysed into lists of node terms,
// n-best results walked one by one. Written on the foreign interface. Text passes both ways as
// the bytes it is (Shift JIS with the dictionary the language programs default to).
//
// Taggers are keys of the handle table: a key that names no live tagger reaches no library
// call. Each tagger keeps the copy of the text its n-best walk runs over, because MeCab's
// lattice points into it until the walk is over: the copy goes with the tagger's next n-best
// start, its next analysis, mecab_nbest_end/0 (for the latest start) or mecab_destroy/1, and
// a tagger without a kept copy has no walk to continue.
#include "mecab_glue.h"

#include <mecab.h>

#include <cstring>

#include "areas.h"
#include "foreign_interface.h"
#include "handle_table.h"

namespace {

enum mecab_atom_index { M_NOR, M_UNK, M_BOS, M_EOS, MECAB_ATOM_COUNT };
module_atom atoms_table[MECAB_ATOM_COUNT] = {
    {"MECAB_NOR", 0}, {"MECAB_UNK", 0}, {"MECAB_BOS", 0}, {"MECAB_EOS", 0}};

constexpr int MAX_OPTIONS = 30;
constexpr size_t TEXT_BUFFER_SIZE = 2048;
constexpr size_t FEATURE_BUFFER_SIZE = 256;
constexpr int MAX_LEVEL = 12;

struct tagger_entry {
  mecab_t* tagger;
  char* nbest_text;  // the text of the n-best walk, or null when there is none
};

// The tagger of the latest successful n-best start, which mecab_nbest_end/0 ends; 0 for none.
int32_t nbest_latest = 0;

step result(bool ok) { return ok ? SUCCEED : FAIL; }

tagger_entry* tagger_of(int32_t key) {
  return static_cast<tagger_entry*>(handle_get(HANDLE_MECAB_TAGGER, key));
}

void drop_nbest_text(tagger_entry* t, int32_t key) {
  foreign_free(t->nbest_text);
  t->nbest_text = nullptr;
  if (nbest_latest == key) nbest_latest = 0;
}

word status_atom(unsigned stat) {
  switch (stat) {
    case MECAB_NOR_NODE: return atoms_table[M_NOR].atom;
    case MECAB_UNK_NODE: return atoms_table[M_UNK].atom;
    case MECAB_BOS_NODE: return atoms_table[M_BOS].atom;
    default: return atoms_table[M_EOS].atom;  // MECAB_EOS_NODE and MECAB_EON_NODE
  }
}

// The feature text split at its commas into atoms, unified with target: empty pieces are
// kept, a final comma adds none, and a comma that is the second byte of a double-byte
// character splits nothing. Fails for a text of no bytes or more than 255.
int node_feature_list(frame* f, const char* feature, cell* target) {
  size_t length = feature ? std::strlen(feature) : 0;
  if (length < 1 || length > FEATURE_BUFFER_SIZE - 1) return -1;
  char text[FEATURE_BUFFER_SIZE];
  std::memcpy(text, feature, length + 1);
  begin_foreign_call(0);
  cell* tail = target;
  size_t start = 0;
  size_t i = 0;
  for (;;) {
    if (i < length && text[i] != ',') {
      i += static_cast<size_t>(foreign_char_length(text + i));
      if (i > length) i = length;  // a lead byte as the last byte
      continue;
    }
    if (i == length && start == length) break;  // the text ended with a comma
    cell* head;
    tail = foreign_list_next(f, tail, &head);  // may collect
    if (!tail) return -1;
    if (unify_foreign_atom(foreign_atom_from_bytes(f, text + start, i - start), head) != 0) {
      end_foreign_call();
      return -1;
    }
    if (i == length) break;
    start = ++i;
  }
  return foreign_list_close(tail);
}

// The node's term at the level: its surface atom at 0, else the list of its first level items
// (surface, status, features, char_type, isbest, wcost, cost, alpha, beta, prob, rcAttr,
// lcAttr). A level below 0 counts as 4, above 12 as 12.
int node_term(frame* f, const mecab_node_t* node, word level, cell* target) {
  if (level < 0) level = 4;
  if (level > MAX_LEVEL) level = MAX_LEVEL;
  foreign_value items[MAX_LEVEL];
  cell* features = nullptr;
  if (level >= 3) {
    features = push_foreign_cell(f);  // may collect
    if (node_feature_list(f, node->feature, features) != 0) {
      pop_foreign_cell(f);
      return -1;
    }
    items[2].type = FOREIGN_TERM;
    items[2].value.term = features;
  }
  // Interned last, so that no other interning can reclaim it before it is unified.
  items[0].type = FOREIGN_ATOM;
  items[0].value.atom = foreign_atom_from_bytes(f, node->surface ? node->surface : "",
                                                node->surface ? node->length : 0);
  items[1].type = FOREIGN_ATOM;
  items[1].value.atom = status_atom(node->stat);
  const struct {
    int32_t type;
    int32_t i;
    double d;
  } numbers[] = {
      {FOREIGN_INTEGER, node->char_type, 0},
      {FOREIGN_INTEGER, node->isbest, 0},
      {FOREIGN_INTEGER, node->wcost, 0},
      {FOREIGN_INTEGER, static_cast<int32_t>(static_cast<uint32_t>(node->cost)), 0},
      {FOREIGN_FLOAT, 0, node->alpha},
      {FOREIGN_FLOAT, 0, node->beta},
      {FOREIGN_FLOAT, 0, node->prob},
      {FOREIGN_INTEGER, node->rcAttr, 0},
      {FOREIGN_INTEGER, node->lcAttr, 0},
  };
  for (int k = 3; k < level; k++) {
    items[k].type = numbers[k - 3].type;
    if (items[k].type == FOREIGN_INTEGER) items[k].value.i = numbers[k - 3].i;
    else items[k].value.d = numbers[k - 3].d;
  }
  int r = level == 0 ? unify_foreign_value(f, items, target)
                     : unify_foreign_value_list(f, items, static_cast<int>(level), target);
  if (features) local_top = features;  // the feature cell and everything above it
  return r;
}

// The node terms of the node and every node after it along next, as a list unified with
// target. The local stack stays flat: each element's head cell is given back once its term
// is made, and the tail moves down into its place.
int node_term_list(frame* f, const mecab_node_t* node, word level, cell* target) {
  begin_foreign_call(0);
  cell* tail = target;
  for (; node; node = node->next) {
    cell* head;
    cell* rest = foreign_list_next(f, tail, &head);  // may collect
    if (!rest) return -1;
    if (node_term(f, node, level, head) != 0) {
      end_foreign_call();
      return -1;
    }
    *head = *rest;  // rest is a reference to its unbound global cell
    local_top = head + 1;
    tail = head;
  }
  return foreign_list_close(tail);
}

// ---- the predicates ------------------------------------------------------------------------

step mecab_new_2(frame* f) {
  entry_check(f);
  char* argv[MAX_OPTIONS + 1];
  int argc = foreign_string_array(f, arg_cell(f, 2, 1), argv, MAX_OPTIONS);
  if (argc < 0) return FAIL;
  mecab_t* m = mecab_new(argc, argv);
  // MeCab keeps copies of what it needs from the options.
  for (int i = 0; i < argc; i++) foreign_free(argv[i]);
  if (!m) return FAIL;
  tagger_entry* t = static_cast<tagger_entry*>(foreign_malloc(sizeof(tagger_entry)));
  if (!t) {
    mecab_destroy(m);
    return FAIL;
  }
  *t = {m, nullptr};
  int32_t key = handle_add(HANDLE_MECAB_TAGGER, t);
  if (key && unify_foreign_integer(key, arg_cell(f, 2, 0)) == 0) return SUCCEED;
  if (key) handle_retire(HANDLE_MECAB_TAGGER, key);
  mecab_destroy(m);
  foreign_free(t);
  return FAIL;
}

step mecab_strerror_2(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 2, 0));
  mecab_t* m = nullptr;
  if (key != 0) {
    tagger_entry* t = tagger_of(key);
    if (!t) return FAIL;
    m = t->tagger;
  }
  const char* msg = mecab_strerror(m);
  if (!msg) return FAIL;
  return result(unify_foreign_atom(foreign_atom_from_string(f, msg), arg_cell(f, 2, 1)) == 0);
}

step mecab_destroy_1(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 1, 0));
  if (key == 0) return FAIL;
  tagger_entry* t = static_cast<tagger_entry*>(handle_retire(HANDLE_MECAB_TAGGER, key));
  if (!t) return SUCCEED;
  mecab_destroy(t->tagger);
  drop_nbest_text(t, key);
  foreign_free(t);
  return SUCCEED;
}

step mecab_sparse_tonode_4(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 4, 0));
  char buf[TEXT_BUFFER_SIZE];
  const char* text = foreign_text_of(f, arg_cell(f, 4, 1), buf, sizeof buf, nullptr);
  word level = get_foreign_integer(f, arg_cell(f, 4, 2));
  tagger_entry* t = tagger_of(key);
  if (!t || !text) return FAIL;
  // The lattice is about to point at this text instead: an n-best walk cannot go on.
  drop_nbest_text(t, key);
  const mecab_node_t* node = mecab_sparse_tonode(t->tagger, text);
  if (!node) return FAIL;
  return result(node_term_list(f, node, level, arg_cell(f, 4, 3)) == 0);
}

step mecab_nbest_init_2(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 2, 0));
  char buf[TEXT_BUFFER_SIZE];
  size_t length;
  const char* text = foreign_text_of(f, arg_cell(f, 2, 1), buf, sizeof buf, &length);
  tagger_entry* t = tagger_of(key);
  if (!t || !text) return FAIL;
  char* copy = static_cast<char*>(foreign_malloc(length + 1));
  if (!copy) return FAIL;
  std::memcpy(copy, text, length + 1);
  int ok = mecab_nbest_init(t->tagger, copy);
  drop_nbest_text(t, key);  // the lattice no longer points into the earlier copy
  nbest_latest = 0;
  if (ok != 1) {
    foreign_free(copy);
    return FAIL;
  }
  t->nbest_text = copy;
  nbest_latest = key;
  return SUCCEED;
}

step mecab_nbest_next_tonode_3(frame* f) {
  entry_check(f);
  int32_t key = get_foreign_integer(f, arg_cell(f, 3, 0));
  word level = get_foreign_integer(f, arg_cell(f, 3, 1));
  tagger_entry* t = tagger_of(key);
  if (!t || !t->nbest_text) return FAIL;
  const mecab_node_t* node = mecab_nbest_next_tonode(t->tagger);
  if (!node) return FAIL;
  return result(node_term_list(f, node, level, arg_cell(f, 3, 2)) == 0);
}

step mecab_nbest_end_0(frame* f) {
  entry_check(f);
  if (nbest_latest) {
    tagger_entry* t = tagger_of(nbest_latest);
    if (t) drop_nbest_text(t, nbest_latest);
    nbest_latest = 0;
  }
  return SUCCEED;
}

void mecab_setup(frame* f) {
  register_foreign_predicate(f, "mecab_new", 2, mecab_new_2);
  register_foreign_predicate(f, "mecab_strerror", 2, mecab_strerror_2);
  register_foreign_predicate(f, "mecab_destroy", 1, mecab_destroy_1);
  register_foreign_predicate(f, "mecab_sparse_tonode", 4, mecab_sparse_tonode_4);
  register_foreign_predicate(f, "mecab_nbest_init", 2, mecab_nbest_init_2);
  register_foreign_predicate(f, "mecab_nbest_next_tonode", 3, mecab_nbest_next_tonode_3);
  register_foreign_predicate(f, "mecab_nbest_end", 0, mecab_nbest_end_0);
}

}  // namespace

const module_desc mecab_glue_module = {
    "mecab_glue", atoms_table, MECAB_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    nullptr,      0,           mecab_setup,
};
