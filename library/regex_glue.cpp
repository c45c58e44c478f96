// The regex glue: Oniguruma's patterns and searches over Shift JIS text, as the eleven onig_
// predicates. Compiled patterns and subject texts live in native memory; Prolog holds keys of
// the handle table for them, so a freed or made-up key reaches no library call. Every
// position is a byte offset into the subject text.
#include "regex_glue.h"

#include <oniguruma.h>

#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "handle_table.h"
#include "lib_cleanup.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"

namespace {

enum regex_atom_index { R_END, R_NON, REGEX_ATOM_COUNT };
module_atom atoms_table[REGEX_ATOM_COUNT] = {{"end", 0}, {"non", 0}};

OnigEncoding regex_encoding = ONIG_ENCODING_SJIS;
OnigSyntaxType* regex_syntax = ONIG_SYNTAX_RUBY;

// A subject text: the converted bytes (NUL-ended; null for the empty text of []) and their
// number.
struct target_string {
  unsigned char* text;
  int32_t length;
};

// What a pattern or a subject text is searched as when it has no bytes of its own.
unsigned char empty_text[1] = {0};

step result(int ok) { return ok ? SUCCEED : FAIL; }

// The byte length of the character at p, cut at the end of the text (a lead byte as the last
// byte counts as one).
int32_t char_length(const unsigned char* p, const unsigned char* end) {
  int n = ONIGENC_MBC_ENC_LEN(regex_encoding, p);
  if (n < 1) n = 1;
  return n <= end - p ? n : static_cast<int32_t>(end - p);
}

// Line ends of a subject text, in place, a character at a time so that the second byte of a
// two-byte character is never taken for one: 31 becomes LF, CR LF becomes LF, a lone CR stays.
int32_t convert_line_ends(unsigned char* text, int32_t length) {
  const unsigned char* end = text + length;
  int32_t in = 0, out = 0;
  while (in < length) {
    int32_t n = char_length(text + in, end);
    if (n == 2) {
      text[out++] = text[in++];
      text[out++] = text[in++];
      continue;
    }
    unsigned char c = text[in++];
    if (c == 31) c = 10;
    else if (c == 13 && in < length && text[in] == 10) continue;  // the LF follows
    text[out++] = c;
  }
  text[out] = 0;
  return out;
}

// The bytes of a pattern or subject term: a list gives one byte per element (the low 8 bits
// of each integer), [] no text, any other atom its name; anything else raises error 9, before
// anything is allocated. *text gets a malloc'd NUL-ended copy with room for two more bytes
// (null for []); answers 0 when memory runs out.
int term_to_bytes(const cell* term, bool target, unsigned char** text, int32_t* length) {
  *text = nullptr;
  *length = 0;
  cell t = deref(*term);
  if (is_atom(t) && atom_of(t) == ATOM_NIL) return 1;
  size_t n = 0;
  const char* name = nullptr;
  if (is_list(t)) {
    cell* c = deref_ptr(const_cast<cell*>(term));
    for (; is_list(*c); c = deref_ptr(ptr_of(*c) + 1)) {
      expect_integer(ptr_of(*c));
      n++;
    }
    if (!(is_atom(*c) && atom_of(*c) == ATOM_NIL)) raise_type_error();
    if (n > INT32_MAX - 2) return 0;
  } else if (is_atom(t)) {
    name = atom_name(atom_of(t));
    n = std::strlen(name);
  } else {
    raise_type_error();
  }
  unsigned char* bytes = static_cast<unsigned char*>(std::malloc(n + 2));
  if (!bytes) return 0;
  if (name) {
    std::memcpy(bytes, name, n);
  } else {
    size_t i = 0;
    for (cell* c = deref_ptr(const_cast<cell*>(term)); is_list(*c); c = deref_ptr(ptr_of(*c) + 1))
      bytes[i++] = static_cast<unsigned char>(int_of(deref(*ptr_of(*c))));
  }
  bytes[n] = 0;
  *text = bytes;
  *length = static_cast<int32_t>(n);
  if (target) *length = convert_line_ends(bytes, *length);
  return 1;
}

// An integer argument, or dflt when it is unbound; a non-integer raises error 9.
word integer_or(const cell* term, word dflt) {
  return is_unbound(term) ? dflt : expect_integer(term);
}

const unsigned char* text_start(const target_string* t) { return t->text ? t->text : empty_text; }

// Compiles the pattern term with the Shift JIS encoding and the Ruby syntax. Answers
// Oniguruma's code (ONIG_NORMAL on success; *reg set), or 1 when the text could not be
// allocated. With msg, an error's text is written there before the pattern text goes.
int compile_pattern(const cell* pattern, OnigOptionType options, OnigRegex* reg, char* msg) {
  unsigned char* text;
  int32_t length;
  if (!term_to_bytes(pattern, false, &text, &length)) return 1;
  const unsigned char* start = text ? text : empty_text;
  OnigErrorInfo info;
  int r = onig_new(reg, start, start + length, options, regex_encoding, regex_syntax, &info);
  if (r != ONIG_NORMAL && msg) onig_error_code_to_str(reinterpret_cast<OnigUChar*>(msg), r, &info);
  std::free(text);
  return r;
}

// The key of a new pattern or target unified with the argument. When no key is left or the
// argument does not unify, the object is freed again.
int give_key(cell* arg, handle_kind kind, void* object, void (*free_object)(void*)) {
  int32_t key = handle_add(kind, object);
  if (key && unify_integer(arg, key)) return 1;
  if (key) handle_retire(kind, key);
  free_object(object);
  return 0;
}

void free_regex(void* reg) { onig_free(static_cast<OnigRegex>(reg)); }
void free_target(void* p) {
  target_string* t = static_cast<target_string*>(p);
  std::free(t->text);
  std::free(t);
}

// ---- the search ----------------------------------------------------------------------------

// The match of one search, its groups still to be given to Prolog.
struct search_match {
  OnigRegion* region;
  const target_string* target;
  cell* args;  // the search predicate's first seven argument cells
  word beg, end;
};

// Groups (when unbound or a list), then MatchBeg and MatchEnd. May collect.
int give_match(frame* f, void* data) {
  search_match* m = static_cast<search_match*>(data);
  cell* groups = m->args + 6;
  if (is_unbound(groups) || is_list_cell(groups)) {
    open_list rest;
    open_list_begin(&rest, groups);
    const unsigned char* text = text_start(m->target);
    for (int i = 1; i < m->region->num_regs; i++) {
      cell* element = local_push(atom_cell(atoms_table[R_NON].atom));
      int beg = m->region->beg[i];
      if (beg != ONIG_REGION_NOTPOS) {
        int end = m->region->end[i];
        code_list_builder b;
        code_list_begin(f, &b, static_cast<size_t>(end - beg));  // may collect
        for (int k = beg; k < end; k++) code_list_put(&b, text[k]);
        code_list_end(&b, element);
      }
      int ok = open_list_add(f, &rest, element);  // may collect
      local_top = element;
      if (!ok) return 0;
    }
    if (!open_list_close(&rest)) return 0;
  }
  return unify_integer(m->args + 4, m->beg) && unify_integer(m->args + 5, m->end);
}

void free_region(frame*, void* data) { onig_region_free(static_cast<search_match*>(data)->region, 1); }

// Searches from Start towards Range and gives the match to the arguments. Answers 1 on a
// match whose unifications all succeeded (*match_beg, *match_end set), 0 otherwise; *target
// is the subject text when the keys were live.
int regex_search(frame* f, cell* args, const target_string** target, word* match_beg,
                 word* match_end) {
  word regex_key = expect_integer(args + 0);
  word target_key = expect_integer(args + 1);
  word start = integer_or(args + 2, 0);
  bool has_range = !is_unbound(args + 3);
  word range = has_range ? expect_integer(args + 3) : 0;
  *target = nullptr;
  OnigRegex reg = static_cast<OnigRegex>(handle_get(HANDLE_REGEX, regex_key));
  const target_string* t =
      static_cast<const target_string*>(handle_get(HANDLE_REGEX_TARGET, target_key));
  if (!reg || !t) return 0;
  *target = t;
  if (start < 0 || start > t->length) return 0;
  if (!has_range || range > t->length) range = t->length;
  if (range < 0) range = 0;
  const unsigned char* text = text_start(t);
  OnigRegion* region = onig_region_new();
  if (!region) return 0;
  int r = onig_search(reg, text, text + t->length, text + start, text + range, region,
                      ONIG_OPTION_NONE);
  if (r < 0) {
    onig_region_free(region, 1);
    return 0;
  }
  search_match m{region, t, args, region->beg[0], region->end[0]};
  *match_beg = m.beg;
  *match_end = m.end;
  return run_with_cleanup(f, give_match, free_region, &m);  // frees the region however it ends
}

const target_string* target_of(const cell* arg) {
  return static_cast<const target_string*>(
      handle_get(HANDLE_REGEX_TARGET, expect_integer(arg)));
}

// ---- the predicates ------------------------------------------------------------------------

step onig_pattern_error_info_2(frame* f) {
  entry_check(f);
  char msg[ONIG_MAX_ERROR_MESSAGE_LEN + 1] = "";
  OnigRegex reg;
  int r = compile_pattern(arg_cell(f, 2, 0), ONIG_OPTION_NONE, &reg, msg);
  if (r == ONIG_NORMAL) {
    onig_free(reg);
    return FAIL;
  }
  if (r == 1) return FAIL;  // no memory for the text
  word atom = intern_atom_bytes(f, msg, std::strlen(msg));  // may collect
  return result(unify_atom(arg_cell(f, 2, 1), atom));
}

step pattern_compile(cell* pattern, cell* regex, OnigOptionType options) {
  OnigRegex reg;
  if (compile_pattern(pattern, options, &reg, nullptr) != ONIG_NORMAL) return FAIL;
  return result(give_key(regex, HANDLE_REGEX, reg, free_regex));
}

step onig_pattern_compile_2(frame* f) {
  entry_check(f);
  return pattern_compile(arg_cell(f, 2, 0), arg_cell(f, 2, 1), ONIG_OPTION_NONE);
}

step onig_pattern_compile_3(frame* f) {
  entry_check(f);
  OnigOptionType options = static_cast<OnigOptionType>(expect_integer(arg_cell(f, 3, 2)));
  return pattern_compile(arg_cell(f, 3, 0), arg_cell(f, 3, 1), options);
}

step onig_pattern_free_1(frame* f) {
  entry_check(f);
  void* reg = handle_retire(HANDLE_REGEX, expect_integer(arg_cell(f, 1, 0)));
  if (reg) free_regex(reg);
  return SUCCEED;
}

step onig_make_target_string_2(frame* f) {
  entry_check(f);
  unsigned char* text;
  int32_t length;
  if (!term_to_bytes(arg_cell(f, 2, 0), true, &text, &length)) return FAIL;
  target_string* t = static_cast<target_string*>(std::malloc(sizeof(target_string)));
  if (!t) {
    std::free(text);
    return FAIL;
  }
  *t = {text, length};
  return result(give_key(arg_cell(f, 2, 1), HANDLE_REGEX_TARGET, t, free_target));
}

step onig_free_target_string_1(frame* f) {
  entry_check(f);
  void* t = handle_retire(HANDLE_REGEX_TARGET, expect_integer(arg_cell(f, 1, 0)));
  if (t) free_target(t);
  return SUCCEED;
}

step onig_target_string_part_4(frame* f) {
  entry_check(f);
  const target_string* t = target_of(arg_cell(f, 4, 0));
  word from = expect_integer(arg_cell(f, 4, 1));
  word to = integer_or(arg_cell(f, 4, 2), INT32_MAX);
  if (!t || from < 0) return FAIL;
  if (to > t->length) to = t->length;
  size_t n = from < to ? static_cast<size_t>(to - from) : 0;
  cell* codes = local_push(atom_cell(ATOM_NIL));
  code_list_builder b;
  code_list_begin(f, &b, n);  // may collect
  for (size_t i = 0; i < n; i++) code_list_put(&b, t->text[from + i]);
  code_list_end(&b, codes);
  return result(unify(arg_cell(f, 4, 3), codes));
}

step onig_target_string_next_pos_3(frame* f) {
  entry_check(f);
  const target_string* t = target_of(arg_cell(f, 3, 0));
  word pos = expect_integer(arg_cell(f, 3, 1));
  if (!t || pos < 0 || pos >= t->length) return FAIL;
  return result(unify_integer(arg_cell(f, 3, 2),
                              pos + char_length(t->text + pos, t->text + t->length)));
}

step onig_target_string_length_3(frame* f) {
  entry_check(f);
  const target_string* t = target_of(arg_cell(f, 3, 0));
  word from = integer_or(arg_cell(f, 3, 1), 0);
  if (!t || from < 0) return FAIL;
  word n = from < t->length ? onigenc_strlen(regex_encoding, t->text + from, t->text + t->length)
                            : 0;
  return result(unify_integer(arg_cell(f, 3, 2), n));
}

step onig_search_7(frame* f) {
  entry_check(f);
  const target_string* t;
  word beg, end;
  return result(regex_search(f, arg_cell(f, 7, 0), &t, &beg, &end));
}

// Never fails. After an empty match Next steps one character past it, so that a loop that
// searches again from Next makes progress; a match that reaches the end gives `end`.
step onig_search_success_8(frame* f) {
  entry_check(f);
  cell* args = arg_cell(f, 8, 0);
  const target_string* t;
  word beg, end;
  if (!regex_search(f, args, &t, &beg, &end)) {
    word non = atoms_table[R_NON].atom;
    unify_nil(args + 6);
    unify_atom(args + 7, atoms_table[R_END].atom);
    if (is_unbound(args + 4)) unify_atom(args + 4, non);
    if (is_unbound(args + 5)) unify_atom(args + 5, non);
    return SUCCEED;
  }
  if (end >= t->length) {
    unify_atom(args + 7, atoms_table[R_END].atom);
    return SUCCEED;
  }
  word next = end;
  if (beg == end) next += char_length(t->text + end, t->text + t->length);
  unify_integer(args + 7, next);
  return SUCCEED;
}

const module_pred preds[] = {
    {"onig_pattern_error_info", 2, onig_pattern_error_info_2},
    {"onig_pattern_compile", 2, onig_pattern_compile_2},
    {"onig_pattern_compile", 3, onig_pattern_compile_3},
    {"onig_pattern_free", 1, onig_pattern_free_1},
    {"onig_make_target_string", 2, onig_make_target_string_2},
    {"onig_free_target_string", 1, onig_free_target_string_1},
    {"onig_target_string_part", 4, onig_target_string_part_4},
    {"onig_target_string_next_pos", 3, onig_target_string_next_pos_3},
    {"onig_target_string_length", 3, onig_target_string_length_3},
    {"onig_search", 7, onig_search_7},
    {"onig_search_success", 8, onig_search_success_8},
};

// The library's tables for the one encoding every call uses, set up once per process.
void regex_setup(frame*) {
  static bool initialized = false;
  if (initialized) return;
  OnigEncoding encodings[1] = {regex_encoding};
  onig_initialize(encodings, 1);
  initialized = true;
}

}  // namespace

const module_desc regex_glue_module = {
    "regex_glue", atoms_table, REGEX_ATOM_COUNT, nullptr, nullptr, 0, nullptr, 0,
    preds,        sizeof preds / sizeof preds[0],  regex_setup,
};
