// Building SQL text in two walks over the template: the first checks every parameter and
// counts the bytes (it raises before anything is allocated), the second writes them into a
// code list reserved at once, so nothing collects while raw pointers into the terms are held.
#include "odbc_sql_build.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "areas.h"
#include "atom_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "lib_adapters.h"
#include "lib_terms.h"
#include "odbc_sql_text.h"
#include "unify.h"

namespace {

// Where the bytes go: counted only, or put into the reserved list as well.
struct text_out {
  code_list_builder* list;  // null in the counting walk
  size_t count;
  sql_scan scan;
};

void out_bytes(text_out* o, const unsigned char* p, size_t n) {
  sql_scan_bytes(&o->scan, p, n);
  if (o->list)
    for (size_t i = 0; i < n; i++) code_list_put(o->list, p[i]);
  o->count += n;
}

// Template and list codes: a double-byte code as two bytes, high byte first (these programs
// report Win32 from s_version/4); any other code its low byte.
size_t code_bytes(word code, unsigned char* out) {
  if (code >= 256) {
    out[0] = static_cast<unsigned char>(code >> 8);
    out[1] = static_cast<unsigned char>(code);
    return 2;
  }
  out[0] = static_cast<unsigned char>(code);
  return 1;
}

bool is_nil(cell c) { return is_atom(c) && atom_of(c) == ATOM_NIL; }

// A code list's bytes (the list checked already). Never raises.
bool list_bytes(cell list, std::vector<unsigned char>* bytes) {
  try {
    for (; is_list(list); list = deref(ptr_of(list)[1])) {
      unsigned char two[2];
      size_t n = code_bytes(int_of(deref(*ptr_of(list))), two);
      bytes->insert(bytes->end(), two, two + n);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// The value's bytes spliced at the end of the text: false when they cannot go there as one
// value. Never raises.
bool splice(text_out* o, sql_value_kind kind, const unsigned char* p, size_t n) {
  try {
    std::vector<unsigned char> out(2 * n + 1);
    long k = sql_value_bytes(o->scan, kind, p, n, out.data());
    if (k < 0) return false;
    out_bytes(o, out.data(), static_cast<size_t>(k));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

bool splice_list(text_out* o, sql_value_kind kind, cell list) {
  std::vector<unsigned char> bytes;
  return list_bytes(list, &bytes) && splice(o, kind, bytes.data(), bytes.size());
}

// A list whose elements are all integers, ending in [].
bool is_code_list(cell t) {
  for (; is_list(t); t = deref(ptr_of(t)[1]))
    if (!is_int(deref(*ptr_of(t)))) return false;
  return is_nil(t);
}

// [Y, M, D] with 0 < M < 13 and 0 < D < 32: the date's text, quotes included, into buf.
size_t date_text(cell t, char* buf, size_t size) {
  word parts[3];
  for (int i = 0; i < 3; i++) {
    if (!is_list(t)) return 0;
    cell e = deref(*ptr_of(t));
    if (!is_int(e)) return 0;
    parts[i] = int_of(e);
    t = deref(ptr_of(t)[1]);
  }
  if (!is_nil(t) || parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31) return 0;
  int n = std::snprintf(buf, size, "'%ld/%ld/%ld'", static_cast<long>(parts[0]),
                        static_cast<long>(parts[1]), static_cast<long>(parts[2]));
  return n > 0 ? static_cast<size_t>(n) : 0;
}

// One parameter. A number comes as its name/2 code list, made before the walks (kind cell
// SQL_VALUE_NUMBER); anything else as itself.
void put_param(text_out* o, sql_value_kind kind, cell v) {
  char date[48];
  size_t n;
  bool ok;
  if (kind == SQL_VALUE_NUMBER) {
    ok = splice_list(o, SQL_VALUE_NUMBER, v);
  } else if ((n = date_text(v, date, sizeof date)) > 0) {
    ok = splice(o, SQL_VALUE_DATE, reinterpret_cast<const unsigned char*>(date), n);
  } else if (is_atom(v) && !is_nil(v)) {
    const char* name = atom_name(atom_of(v));
    ok = splice(o, SQL_VALUE_TEXT, reinterpret_cast<const unsigned char*>(name),
                std::strlen(name));
  } else {
    if (!is_code_list(v)) raise_type_error();
    ok = splice_list(o, SQL_VALUE_TEXT, v);
  }
  if (!ok) raise_type_error();
}

// The parameters as the walks take them: pairs of cells {kind, value} from `next` to `end`.
struct param_cursor {
  cell* next;
  cell* end;
};

void walk(text_out* o, cell t, param_cursor* params) {
  for (;;) {
    if (is_unbound(t)) {
      if (params->next < params->end) {
        put_param(o, static_cast<sql_value_kind>(int_of(params->next[0])), deref(params->next[1]));
        params->next += 2;
      }
      return;
    }
    if (is_list(t)) {
      walk(o, deref(*ptr_of(t)), params);
      t = deref(ptr_of(t)[1]);
      continue;
    }
    if (is_nil(t)) return;
    unsigned char bytes[2];
    if (is_atom(t)) {
      const char* name = atom_name(atom_of(t));
      out_bytes(o, reinterpret_cast<const unsigned char*>(name), std::strlen(name));
    } else if (is_int(t)) {
      out_bytes(o, bytes, code_bytes(int_of(t), bytes));
    } else {
      raise_type_error();
    }
    return;
  }
}

}  // namespace

void build_sql_text(frame* f, const cell* tmpl, const cell* params, cell* dst) {
  // The parameters, numbers as their name/2 texts: pairs {kind, value} on the local stack,
  // roots the collector keeps up to date.
  cell* first = local_top;
  size_t count = 0;
  for (cell p = deref(*params); is_list(p); p = deref(ptr_of(p)[1])) count++;
  for (size_t i = 0; i < count; i++) {
    // The i-th element, read from the argument each time.
    cell p = deref(*params);
    for (size_t k = 0; k < i; k++) p = deref(ptr_of(p)[1]);
    cell* element = deref_ptr(ptr_of(p));
    cell* kind = local_push(int_cell(SQL_VALUE_TEXT));
    cell* value = local_push(slot_value(element));
    cell v = deref(*element);
    if (is_int(v) || is_float(v)) {
      *kind = int_cell(SQL_VALUE_NUMBER);
      cell* codes = push_fresh_variable(f);  // may collect
      call_name(f, value, codes);            // may collect
      *value = *codes;
      local_top = codes;
    }
  }
  param_cursor cursor{first, local_top};
  text_out o{nullptr, 0, sql_scan_start()};
  walk(&o, deref(*tmpl), &cursor);
  code_list_builder b;
  code_list_begin(f, &b, o.count);  // may collect
  cursor = {first, first + 2 * count};
  text_out w{&b, 0, sql_scan_start()};
  walk(&w, deref(*tmpl), &cursor);
  code_list_end(&b, dst);
  local_top = first;
}
