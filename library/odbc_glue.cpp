// The ODBC glue: the sql_ predicates over the system's driver manager. Prolog holds keys of the
// handle table for environments, connections, statements and buffers, tagged with their kind
// and owned as ODBC owns them (a connection by its environment, a statement by its connection,
// a bound buffer by its statement), so a stale or made-up key never reaches ODBC.
//
// Invariants:
// - A buffer ODBC may still write into (a bound column or parameter) is unbound before its
//   memory goes; once its statement is gone the memory goes with no ODBC call.
// - The buffers of a query left by a cut or an error stay bound until their statement is next
//   bound by a query, freed or retired; then they go.
// - Every allocation goes through alloc_or_exit: no memory ends the process.
#include "odbc_glue.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "atom_table.h"
#include "build.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "handle_table.h"
#include "lib_calls.h"
#include "lib_database.h"
#include "lib_terms.h"
#include "term_access.h"
#include "unify.h"

namespace {

// ---- atoms and code tables -------------------------------------------------------------------

#define ODBC_ATOMS(X)                                                                        \
  X(SQL_SUCCEEDED_A, "sql_succeeded", 0) X(SQL_NO_DATA_A, "sql_no_data", 100)                \
  X(SQL_ERROR_A, "sql_error", -1) X(SQL_INVALID_HANDLE_A, "sql_invalid_handle", -2)          \
  X(SQL_STILL_EXECUTING_A, "sql_still_executing", 2) X(SQL_NEED_DATA_A, "sql_need_data", 99) \
  X(C_CHAR, "sql_c_char", 1) X(C_LONG, "sql_c_long", 4) X(C_DOUBLE, "sql_c_double", 8)       \
  X(C_DATE, "sql_c_date", 9) X(C_TIMESTAMP, "sql_c_timestamp", 11)                           \
  X(T_CHAR, "sql_char", 1) X(T_VARCHAR, "sql_varchar", 12)                                   \
  X(T_LONGVARCHAR, "sql_longvarchar", -1) X(T_DECIMAL, "sql_decimal", 3)                     \
  X(T_NUMERIC, "sql_numeric", 2) X(T_SMALLINT, "sql_smallint", 5)                            \
  X(T_INTEGER, "sql_integer", 4) X(T_REAL, "sql_real", 7) X(T_FLOAT, "sql_float", 6)         \
  X(T_DOUBLE, "sql_double", 8) X(T_BIT, "sql_bit", -7) X(T_TINYINT, "sql_tinyint", -6)       \
  X(T_BIGINT, "sql_bigint", -5) X(T_BINARY, "sql_binary", -2)                                \
  X(T_VARBINARY, "sql_varbinary", -3) X(T_DATETIME, "sql_datetime", 9)                       \
  X(T_TYPE_TIME, "sql_type_time", 92) X(T_TYPE_TIMESTAMP, "sql_type_timestamp", 93)          \
  X(H_ENV, "sql_handle_env", 1) X(H_DBC, "sql_handle_dbc", 2) X(H_STMT, "sql_handle_stmt", 3) \
  X(P_INPUT, "sql_param_input", 1) X(P_OUTPUT, "sql_param_output", 4)                        \
  X(P_INPUT_OUTPUT, "sql_param_input_output", 2)                                             \
  X(COMMIT, "sql_commit", 0) X(ROLLBACK, "sql_rollback", 1)                                  \
  X(NULL_HANDLE, "sql_null_handle", 0) X(NULL_VALUE, "NULL!", 0)

enum odbc_atom_index {
#define X(id, name, value) id,
  ODBC_ATOMS(X)
#undef X
  ODBC_ATOM_COUNT
};
module_atom atoms_table[ODBC_ATOM_COUNT] = {
#define X(id, name, value) {name, 0},
    ODBC_ATOMS(X)
#undef X
};
const int32_t atom_values[ODBC_ATOM_COUNT] = {
#define X(id, name, value) value,
    ODBC_ATOMS(X)
#undef X
};

// One code table: a run of the atom table and the values beside it. An atom that is not in
// the table has no value (lookup answers NOT_FOUND).
struct sql_code_table {
  odbc_atom_index first;
  int32_t count;
};
constexpr int32_t NOT_FOUND = -99999;
const sql_code_table return_codes{SQL_SUCCEEDED_A, 6};
const sql_code_table buffer_types{C_CHAR, 5};
const sql_code_table sql_types{T_CHAR, 18};
const sql_code_table handle_types{H_ENV, 3};
const sql_code_table directions{P_INPUT, 3};
const sql_code_table completions{COMMIT, 2};

// The value of the dereferenced term in the table; NOT_FOUND for anything else.
int32_t lookup(const sql_code_table& t, const cell* term) {
  cell c = deref(*term);
  if (!is_atom(c)) return NOT_FOUND;
  for (int32_t i = 0; i < t.count; i++)
    if (atoms_table[t.first + i].atom == atom_of(c)) return atom_values[t.first + i];
  return NOT_FOUND;
}

// The static record that stands for an SQL NULL: the atom NULL!.
const cell record_source[1] = {static_record(TAG_ATOM, NULL_VALUE)};
cell records[1];

// ---- the registers ---------------------------------------------------------------------------

int16_t return_code = 0;     // of the last ODBC call any predicate made
int32_t last_env_key = 0;    // the environment made last
int32_t row_limit = -1;      // rows sql_select_list/4 and sql_select_assert/4 take; -1: all
char diagnostic[500] = "";   // "Name: message" of the last failure

void* alloc_or_exit(size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (!p) {
    std::fprintf(stderr, "malloc size %d fail.\n", static_cast<int>(size));
    std::fflush(stderr);
    std::exit(1);
  }
  return p;
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The handle of a live environment key; null when the key names none.
SQLHENV env_of(int32_t key) { return static_cast<SQLHENV>(handle_get(HANDLE_ODBC_ENV, key)); }

// "Name: message" from diagnostic record 1 of the handle the failed call used, or, when that
// handle has none, of the last environment; the message is empty when neither has one.
void record_odbc_error(const char* name, SQLSMALLINT type, SQLHANDLE handle) {
  SQLCHAR state[6];
  SQLINTEGER native;
  SQLCHAR message[500];
  SQLSMALLINT length;
  message[0] = 0;
  SQLRETURN rc = SQL_NO_DATA;
  if (handle) rc = SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length);
  if (!succeeded(rc)) {
    message[0] = 0;
    if (SQLHENV env = env_of(last_env_key))
      rc = SQLGetDiagRec(SQL_HANDLE_ENV, env, 1, state, &native, message, sizeof message,
                         &length);
    if (!succeeded(rc)) message[0] = 0;
  }
  std::snprintf(diagnostic, sizeof diagnostic, "%s: %s", name, reinterpret_cast<char*>(message));
}

// A key that names no live object of the needed kind: no ODBC call is made, and the failure
// reads as ODBC's own for an invalid handle.
step invalid_handle(const char* name) {
  return_code = SQL_INVALID_HANDLE;
  std::snprintf(diagnostic, sizeof diagnostic, "%s: ", name);
  return FAIL;
}

// Records the return code; after a failure the diagnostic too. Answers the predicate's step.
step checked(SQLRETURN rc, const char* name, SQLSMALLINT type, SQLHANDLE handle) {
  return_code = static_cast<int16_t>(rc);
  if (succeeded(rc)) return SUCCEED;
  record_odbc_error(name, type, handle);
  return FAIL;
}

step result(int ok) { return ok ? SUCCEED : FAIL; }

// ---- statements and buffers ------------------------------------------------------------------

// A statement: the ODBC handle and the buffers of its last query, while they are its.
struct odbc_stmt {
  SQLHSTMT handle;
  int32_t* query_keys;  // the query's buffer keys (alloc_or_exit), or null
  int32_t query_count;
  uint32_t query_number;  // counts the queries, so a query's answers know when it was replaced
};

// A column or parameter buffer. The indicator is an SQLLEN: the driver writes that much.
struct odbc_buffer {
  int32_t type;    // the C type code
  int32_t length;  // the buffer length given to ODBC
  SQLLEN indicator;
  union {
    SQLINTEGER long_value;
    double double_value;
    SQL_DATE_STRUCT date;
    SQL_TIMESTAMP_STRUCT timestamp;
    char* text;
  } data;
  int32_t stmt;     // the key of the statement it was bound to; 0 for none
  int32_t binding;  // column n > 0 or parameter -n, while that binding is this buffer's; else 0
};

// The address ODBC reads or writes the value at.
SQLPOINTER data_of(odbc_buffer* b) {
  return b->type == SQL_C_CHAR ? static_cast<SQLPOINTER>(b->data.text)
                               : static_cast<SQLPOINTER>(&b->data);
}

// A new buffer of the type code with room for Max bytes of text; null for another type.
odbc_buffer* new_odbc_buffer(int32_t type, int32_t max) {
  int32_t length;
  switch (type) {
    case SQL_C_LONG: length = 4; break;
    case SQL_C_DOUBLE: length = 8; break;
    case SQL_C_DATE: length = 6; break;
    case SQL_C_TIMESTAMP: length = 16; break;
    case SQL_C_CHAR:
      if (max < 0 || max == INT32_MAX) return nullptr;
      length = max + 1;
      break;
    default: return nullptr;
  }
  odbc_buffer* b = static_cast<odbc_buffer*>(alloc_or_exit(sizeof(odbc_buffer)));
  std::memset(b, 0, sizeof *b);
  b->type = type;
  b->length = length;
  if (type == SQL_C_CHAR) {
    b->data.text = static_cast<char*>(alloc_or_exit(static_cast<size_t>(length)));
    std::memset(b->data.text, 0, static_cast<size_t>(length));
  }
  return b;
}

void free_buffer_memory(odbc_buffer* b) {
  if (b->type == SQL_C_CHAR) std::free(b->data.text);
  std::free(b);
}

odbc_stmt* stmt_of(int32_t key) {
  return static_cast<odbc_stmt*>(handle_get(HANDLE_ODBC_STMT, key));
}

// Unbinds the buffer where it is still bound on a live statement, then frees it. The key must
// be retired already.
void unbind_and_free(odbc_buffer* b) {
  odbc_stmt* s = b->binding ? stmt_of(b->stmt) : nullptr;
  if (s && b->binding > 0) {
    SQLBindCol(s->handle, static_cast<SQLUSMALLINT>(b->binding), static_cast<SQLSMALLINT>(b->type),
               nullptr, 0, nullptr);
  } else if (s) {
    SQLFreeStmt(s->handle, SQL_RESET_PARAMS);
    // Every parameter of the statement is unbound now.
    handle_each_owned(HANDLE_ODBC_BUFFER, b->stmt, [](int32_t, void* object, void*) {
      odbc_buffer* other = static_cast<odbc_buffer*>(object);
      if (other->binding < 0) other->binding = 0;
    }, nullptr);
  }
  free_buffer_memory(b);
}

// A new binding of the statement holds column n > 0 or parameter -n: the buffer that held it
// before is no longer bound.
void take_binding(int32_t stmt_key, int32_t binding, odbc_buffer* holder) {
  struct taking {
    int32_t binding;
    odbc_buffer* holder;
  } t{binding, holder};
  handle_each_owned(HANDLE_ODBC_BUFFER, stmt_key, [](int32_t, void* object, void* data) {
    taking* t = static_cast<taking*>(data);
    odbc_buffer* b = static_cast<odbc_buffer*>(object);
    if (b != t->holder && b->binding == t->binding) b->binding = 0;
  }, &t);
  holder->binding = binding;
}

// Frees the buffers of the statement's last query (unbound first while the statement lives).
void free_query_buffers(odbc_stmt* s) {
  for (int32_t i = 0; i < s->query_count; i++) {
    void* b = handle_retire(HANDLE_ODBC_BUFFER, s->query_keys[i]);
    if (b) unbind_and_free(static_cast<odbc_buffer*>(b));
  }
  std::free(s->query_keys);
  s->query_keys = nullptr;
  s->query_count = 0;
}

// The statement is gone in ODBC: its key is retired, its query's buffers freed. Buffers bound
// by sql_bind_col/5 or sql_bind_parameter/9 stay with Prolog; their memory goes with no ODBC
// call when they are freed.
void retire_stmt(int32_t key, void* object, void*) {
  handle_retire(HANDLE_ODBC_STMT, key);
  odbc_stmt* s = static_cast<odbc_stmt*>(object);
  free_query_buffers(s);
  std::free(s);
}

void retire_dbc(int32_t key) {
  handle_each_owned(HANDLE_ODBC_STMT, key, retire_stmt, nullptr);
  handle_retire(HANDLE_ODBC_DBC, key);
}

// ---- texts -----------------------------------------------------------------------------------

// Texts handed to ODBC, on one free list; they are never freed.
struct sql_text_buffer {
  sql_text_buffer* next;
  char* text;
  size_t capacity;
};
sql_text_buffer* free_texts = nullptr;

sql_text_buffer* get_sql_text_buffer(size_t n) {
  for (sql_text_buffer** p = &free_texts; *p; p = &(*p)->next) {
    if ((*p)->capacity > n) {
      sql_text_buffer* b = *p;
      *p = b->next;
      return b;
    }
  }
  sql_text_buffer* b = static_cast<sql_text_buffer*>(alloc_or_exit(sizeof(sql_text_buffer)));
  b->text = static_cast<char*>(alloc_or_exit(n + 1));
  b->capacity = n + 1;
  b->next = nullptr;
  return b;
}

void put_sql_text_buffer(sql_text_buffer* b) {
  b->next = free_texts;
  free_texts = b;
}

// The byte length of a text argument: a code list's length, or an atom's name's. Anything else
// raises error 9 (nothing is taken before that).
bool is_nil(cell c) { return is_atom(c) && atom_of(c) == ATOM_NIL; }

// A text argument given as a list (the empty list [] included).
bool is_code_list(cell c) { return is_list(c) || is_nil(c); }

size_t text_length(const cell* term) {
  cell t = deref(*term);
  if (is_code_list(t)) {
    size_t n = 0;
    for (; is_list(t); t = deref(ptr_of(t)[1]), n++) expect_integer(ptr_of(t));
    if (!is_nil(t)) raise_type_error();
    return n;
  }
  return std::strlen(atom_name(expect_atom(term)));
}

// term_text: a buffer holding the text of a checked argument (an atom's buffer has room for
// 255 bytes at least); *length gets its length.
sql_text_buffer* term_text(const cell* term, SQLINTEGER* length) {
  cell t = deref(*term);
  size_t n = text_length(term);
  sql_text_buffer* b = get_sql_text_buffer(is_code_list(t) || n > 255 ? n : 255);
  if (is_code_list(t)) {
    size_t i = 0;
    for (; is_list(t); t = deref(ptr_of(t)[1]))
      b->text[i++] = static_cast<char>(int_of(deref(*ptr_of(t))));
  } else {
    std::memcpy(b->text, atom_name(atom_of(t)), n);
  }
  b->text[n] = 0;
  *length = static_cast<SQLINTEGER>(n);
  return b;
}

SQLCHAR* sql_chars(sql_text_buffer* b) { return reinterpret_cast<SQLCHAR*>(b->text); }

// ---- keys of arguments -----------------------------------------------------------------------

// The object of a key argument (an integer, else error 9). *null is set when the key is 0, the
// null handle; a key that names nothing of the kind gives null with *null clear.
void* key_object(const cell* arg, handle_kind kind, int32_t* key, bool* null) {
  *key = expect_integer(arg);
  *null = *key == 0;
  return *null ? nullptr : handle_get(kind, *key);
}

// The ODBC handle a key argument names (0: the null handle); false when a non-null key names
// nothing of the kind.
bool handle_arg(const cell* arg, handle_kind kind, SQLHANDLE* h, int32_t* key) {
  bool null;
  void* o = key_object(arg, kind, key, &null);
  if (null) {
    *h = SQL_NULL_HANDLE;
    return true;
  }
  if (!o) return false;
  *h = kind == HANDLE_ODBC_STMT ? static_cast<odbc_stmt*>(o)->handle : o;
  return true;
}

handle_kind kind_of_type(int32_t type) {
  return type == SQL_HANDLE_ENV ? HANDLE_ODBC_ENV
         : type == SQL_HANDLE_DBC ? HANDLE_ODBC_DBC
                                  : HANDLE_ODBC_STMT;
}

// A new key for a handle ODBC made, unified with the argument.
int give_handle(cell* arg, handle_kind kind, SQLHANDLE h, int32_t owner, int32_t* key) {
  void* object = h;
  if (kind == HANDLE_ODBC_STMT) {
    odbc_stmt* s = static_cast<odbc_stmt*>(alloc_or_exit(sizeof(odbc_stmt)));
    *s = {h, nullptr, 0, 0};
    object = s;
  }
  *key = handle_add(kind, object, owner);
  if (!*key) {
    if (kind == HANDLE_ODBC_STMT) std::free(object);
    return 0;
  }
  return unify_integer(arg, *key);
}

// ---- converting values -----------------------------------------------------------------------

// odbc_buffer_to_term: the value of the buffer into dst (may collect); 0 when it cannot be
// converted.
int odbc_buffer_to_term(frame* f, odbc_buffer* b, cell* dst) {
  if (b->indicator == SQL_NULL_DATA) {
    *dst = records[0];
    return 1;
  }
  switch (b->type) {
    case SQL_C_CHAR: {
      bool too_long = b->indicator >= 256;
      b->indicator = 0;
      if (too_long) return 0;
      // The text ends at its NUL: a longer value is cut to the buffer by the driver.
      size_t n = strnlen(b->data.text, static_cast<size_t>(b->length - 1));
      *dst = atom_cell(intern_atom_bytes(f, b->data.text, n));  // may collect
      return 1;
    }
    case SQL_C_LONG: *dst = int_cell(b->data.long_value); return 1;
    case SQL_C_DOUBLE: build_float(f, b->data.double_value, dst); return 1;
    case SQL_C_DATE:
    case SQL_C_TIMESTAMP: {
      word parts[7];
      unsigned n = 3;
      if (b->type == SQL_C_DATE) {
        const SQL_DATE_STRUCT& d = b->data.date;
        parts[0] = d.year, parts[1] = d.month, parts[2] = d.day;
        b->data.date.year = 0;
      } else {
        const SQL_TIMESTAMP_STRUCT& t = b->data.timestamp;
        parts[0] = t.year, parts[1] = t.month, parts[2] = t.day, parts[3] = t.hour;
        parts[4] = t.minute, parts[5] = t.second, parts[6] = static_cast<word>(t.fraction);
        n = 7;
        b->data.timestamp.year = 0;
      }
      *dst = atom_cell(ATOM_NIL);
      for (unsigned i = n; i-- > 0;) {
        cell* head = local_push(int_cell(parts[i]));
        build_cons(f, head, dst, dst);  // may collect
        local_top = head;
      }
      return 1;
    }
    default: return 0;
  }
}

// The integers of a list, at most max of them, into parts; answers their number, or -1 when an
// element is not an integer or the term is not a proper list (longer lists are not walked past
// max).
int list_integers(const cell* term, word* parts, int max) {
  cell t = deref(*term);
  int n = 0;
  for (; is_list(t) && n < max; t = deref(ptr_of(t)[1])) {
    cell e = deref(*ptr_of(t));
    if (!is_int(e)) return -1;
    parts[n++] = int_of(e);
  }
  if (n < max && !is_nil(t)) return -1;
  return n;
}

// sql_set_param/2's storing rules. Answers 0 where the value fails.
int store_value(odbc_buffer* b, const cell* value) {
  cell v = deref(*value);
  switch (b->type) {
    case SQL_C_CHAR: {
      size_t room = static_cast<size_t>(b->length - 1), n = 0;
      if (is_code_list(v)) {
        text_length(value);  // a code list, checked before anything is stored
        for (; is_list(v); v = deref(ptr_of(v)[1]), n++)
          if (n < room) b->data.text[n] = static_cast<char>(int_of(deref(*ptr_of(v))));
      } else {
        const char* name = atom_name(expect_atom(value));
        n = std::strlen(name);
        std::memcpy(b->data.text, name, n < room ? n : room);
      }
      if (n > room) n = room;
      b->data.text[n] = 0;
      b->indicator = n ? SQL_NTS : SQL_NULL_DATA;
      return 1;
    }
    case SQL_C_LONG: b->data.long_value = expect_integer(value); return 1;
    case SQL_C_DOUBLE: b->data.double_value = expect_float(value); return 1;
    case SQL_C_DATE: {
      word p[3] = {0, 0, 0};
      int n = list_integers(value, p, 3);
      if (n < 1) return 0;
      if (n == 3 && is_list(deref(*value))) {
        // A fourth element makes it no date.
        cell t = deref(*value);
        for (int i = 0; i < 3; i++) t = deref(ptr_of(t)[1]);
        if (!is_nil(t)) return 0;
      }
      b->data.date.year = static_cast<SQLSMALLINT>(p[0]);
      b->data.date.month = static_cast<SQLUSMALLINT>(p[1]);
      b->data.date.day = static_cast<SQLUSMALLINT>(p[2]);
      return 1;
    }
    case SQL_C_TIMESTAMP: {
      word p[7] = {0, 0, 0, 0, 0, 0, 0};
      if (list_integers(value, p, 7) < 6) return 0;
      std::memset(&b->data.timestamp, 0, sizeof b->data.timestamp);
      SQL_TIMESTAMP_STRUCT& t = b->data.timestamp;
      t.year = static_cast<SQLSMALLINT>(p[0]);
      t.month = static_cast<SQLUSMALLINT>(p[1]);
      t.day = static_cast<SQLUSMALLINT>(p[2]);
      t.hour = static_cast<SQLUSMALLINT>(p[3]);
      t.minute = static_cast<SQLUSMALLINT>(p[4]);
      t.second = static_cast<SQLUSMALLINT>(p[5]);
      t.fraction = static_cast<SQLUINTEGER>(p[6]);
      return 1;
    }
    default: return 0;
  }
}

// An integer argument, or 0 for anything else.
word integer_or_zero(const cell* arg) {
  cell c = deref(*arg);
  return is_int(c) ? int_of(c) : 0;
}

// ---- handles ---------------------------------------------------------------------------------

step sql_alloc_env_1(frame* f) {
  entry_check(f);
  SQLHENV env = SQL_NULL_HENV;
  SQLRETURN rc = SQLAllocEnv(&env);
  int32_t key = 0;
  if (env) key = handle_add(HANDLE_ODBC_ENV, env);
  last_env_key = key;
  if (checked(rc, "SQLAllocEnv", SQL_HANDLE_ENV, env) == FAIL) return FAIL;
  return result(key && unify_integer(arg_cell(f, 1, 0), key));
}

step sql_alloc_connect_2(frame* f) {
  entry_check(f);
  SQLHANDLE env;
  int32_t env_key;
  if (!handle_arg(arg_cell(f, 2, 0), HANDLE_ODBC_ENV, &env, &env_key))
    return invalid_handle("SQLAllocConnect");
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (checked(SQLAllocConnect(env, &dbc), "SQLAllocConnect", SQL_HANDLE_ENV, env) == FAIL)
    return FAIL;
  int32_t key;
  return result(give_handle(arg_cell(f, 2, 1), HANDLE_ODBC_DBC, dbc, env_key, &key));
}

step sql_alloc_handle_3(frame* f) {
  entry_check(f);
  int32_t type = lookup(handle_types, arg_cell(f, 3, 0));
  if (type == NOT_FOUND) return FAIL;
  cell input = deref(*arg_cell(f, 3, 1));
  SQLHANDLE in = SQL_NULL_HANDLE;
  int32_t in_key = 0;
  if (is_int(input)) {
    // The input of an environment is no handle; a connection's is an environment, a
    // statement's a connection.
    handle_kind in_kind = type == SQL_HANDLE_STMT ? HANDLE_ODBC_DBC : HANDLE_ODBC_ENV;
    if (type == SQL_HANDLE_ENV && int_of(input) != 0) return invalid_handle("SQLAllocHandle");
    if (!handle_arg(arg_cell(f, 3, 1), in_kind, &in, &in_key))
      return invalid_handle("SQLAllocHandle");
  } else if (!is_atom(input) || atom_of(input) != atoms_table[NULL_HANDLE].atom) {
    return FAIL;
  }
  SQLHANDLE h = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(static_cast<SQLSMALLINT>(type), in, &h);
  handle_kind kind = kind_of_type(type);
  if (type == SQL_HANDLE_ENV) {
    // As SQLAllocEnv makes it: an environment of ODBC 2, which takes connections at once.
    if (succeeded(rc)) SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION,
                                      reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0);
    int32_t key = h ? handle_add(HANDLE_ODBC_ENV, h) : 0;
    last_env_key = key;
    if (checked(rc, "SQLAllocHandle", SQL_HANDLE_ENV, h) == FAIL) return FAIL;
    return result(key && unify_integer(arg_cell(f, 3, 2), key));
  }
  if (checked(rc, "SQLAllocHandle", type == SQL_HANDLE_DBC ? SQL_HANDLE_ENV : SQL_HANDLE_DBC,
              in) == FAIL)
    return FAIL;
  int32_t key;
  return result(give_handle(arg_cell(f, 3, 2), kind, h, in_key, &key));
}

step sql_connect_4(frame* f) {
  entry_check(f);
  cell* args = arg_cell(f, 4, 0);
  SQLHANDLE dbc;
  int32_t key;
  bool known = handle_arg(args, HANDLE_ODBC_DBC, &dbc, &key);
  for (int i = 1; i < 4; i++) text_length(args + i);  // every text checked before any is taken
  if (!known) return invalid_handle("SQLConnect");
  SQLINTEGER n1, n2, n3;
  sql_text_buffer* dsn = term_text(args + 1, &n1);
  sql_text_buffer* user = term_text(args + 2, &n2);
  sql_text_buffer* password = term_text(args + 3, &n3);
  SQLRETURN rc = SQLConnect(dbc, sql_chars(dsn), static_cast<SQLSMALLINT>(n1), sql_chars(user),
                            static_cast<SQLSMALLINT>(n2), sql_chars(password),
                            static_cast<SQLSMALLINT>(n3));
  put_sql_text_buffer(password);
  put_sql_text_buffer(user);
  put_sql_text_buffer(dsn);
  return checked(rc, "SQLConnect", SQL_HANDLE_DBC, dbc);
}

step sql_disconnect_1(frame* f) {
  entry_check(f);
  SQLHANDLE dbc;
  int32_t key;
  if (!handle_arg(arg_cell(f, 1, 0), HANDLE_ODBC_DBC, &dbc, &key))
    return invalid_handle("SQLDisconnect");
  if (checked(SQLDisconnect(dbc), "SQLDisconnect", SQL_HANDLE_DBC, dbc) == FAIL) return FAIL;
  // ODBC has freed the connection's statements.
  handle_each_owned(HANDLE_ODBC_STMT, key, retire_stmt, nullptr);
  return SUCCEED;
}

step sql_free_connect_1(frame* f) {
  entry_check(f);
  SQLHANDLE dbc;
  int32_t key;
  if (!handle_arg(arg_cell(f, 1, 0), HANDLE_ODBC_DBC, &dbc, &key))
    return invalid_handle("SQFreeConnect");
  if (checked(SQLFreeConnect(dbc), "SQFreeConnect", SQL_HANDLE_DBC, dbc) == FAIL) return FAIL;
  if (key) retire_dbc(key);
  return SUCCEED;
}

step sql_free_handle_2(frame* f) {
  entry_check(f);
  int32_t type = lookup(handle_types, arg_cell(f, 2, 0));
  if (type == NOT_FOUND) return FAIL;
  handle_kind kind = kind_of_type(type);
  SQLHANDLE h;
  int32_t key;
  if (!handle_arg(arg_cell(f, 2, 1), kind, &h, &key)) return invalid_handle("SQFreeHandle");
  SQLRETURN rc = SQLFreeHandle(static_cast<SQLSMALLINT>(type), h);
  // A handle that is gone has no diagnostics of its own.
  if (checked(rc, "SQFreeHandle", static_cast<SQLSMALLINT>(type), succeeded(rc) ? nullptr : h) ==
      FAIL)
    return FAIL;
  if (!key) return SUCCEED;
  if (kind == HANDLE_ODBC_STMT) retire_stmt(key, stmt_of(key), nullptr);
  else if (kind == HANDLE_ODBC_DBC) retire_dbc(key);
  else handle_retire(HANDLE_ODBC_ENV, key);
  return SUCCEED;
}

step sql_end_tran_3(frame* f) {
  entry_check(f);
  int32_t type = lookup(handle_types, arg_cell(f, 3, 0));
  int32_t completion = lookup(completions, arg_cell(f, 3, 2));
  if (type == NOT_FOUND || completion == NOT_FOUND || !is_int(deref(*arg_cell(f, 3, 1))))
    return FAIL;
  SQLHANDLE h;
  int32_t key;
  if (!handle_arg(arg_cell(f, 3, 1), kind_of_type(type), &h, &key))
    return invalid_handle("SQLEndTran");
  SQLRETURN rc = SQLEndTran(static_cast<SQLSMALLINT>(type), h, static_cast<SQLSMALLINT>(completion));
  return checked(rc, "SQLEndTran", static_cast<SQLSMALLINT>(type), h);
}

// ---- statements ------------------------------------------------------------------------------

// The statement of the first argument: its handle, or false (after the invalid-handle
// failure's register and text) when the key names no live statement.
bool stmt_arg(const cell* arg, const char* name, SQLHSTMT* h) {
  int32_t key;
  if (handle_arg(arg, HANDLE_ODBC_STMT, h, &key)) return true;
  invalid_handle(name);
  return false;
}

// SQLExecDirect or SQLPrepare of the statement with the text argument.
step run_text(frame* f, const char* name, SQLRETURN (*call)(SQLHSTMT, SQLCHAR*, SQLINTEGER)) {
  entry_check(f);
  int32_t key;
  SQLHSTMT h;
  bool known = handle_arg(arg_cell(f, 2, 0), HANDLE_ODBC_STMT, &h, &key);
  text_length(arg_cell(f, 2, 1));
  if (!known) return invalid_handle(name);
  SQLINTEGER n;
  sql_text_buffer* text = term_text(arg_cell(f, 2, 1), &n);
  SQLRETURN rc = call(h, sql_chars(text), n);
  put_sql_text_buffer(text);
  return checked(rc, name, SQL_HANDLE_STMT, h);
}

step sql_exec_direct_2(frame* f) { return run_text(f, "SQLExecDirect", SQLExecDirect); }
step sql_prepare_2(frame* f) { return run_text(f, "SQLPrepare", SQLPrepare); }

step sql_execute_1(frame* f) {
  entry_check(f);
  SQLHSTMT h;
  if (!stmt_arg(arg_cell(f, 1, 0), "SQLExecute", &h)) return FAIL;
  return checked(SQLExecute(h), "SQLExecute", SQL_HANDLE_STMT, h);
}

step sql_cancel_1(frame* f) {
  entry_check(f);
  SQLHSTMT h;
  if (!stmt_arg(arg_cell(f, 1, 0), "SQLCancel", &h)) return FAIL;
  return checked(SQLCancel(h), "SQLCancel", SQL_HANDLE_STMT, h);
}

step sql_row_count_2(frame* f) {
  entry_check(f);
  SQLHSTMT h;
  if (!stmt_arg(arg_cell(f, 2, 0), "SQLRowCount", &h)) return FAIL;
  SQLLEN count = 0;
  if (checked(SQLRowCount(h, &count), "SQLRowCount", SQL_HANDLE_STMT, h) == FAIL) return FAIL;
  return result(unify_integer(arg_cell(f, 2, 1), static_cast<word>(count)));
}

// Never records a diagnostic: the code is the answer.
step sql_fetch_2(frame* f) {
  entry_check(f);
  SQLHSTMT h;
  int32_t key;
  SQLRETURN rc = SQL_INVALID_HANDLE;
  if (handle_arg(arg_cell(f, 2, 0), HANDLE_ODBC_STMT, &h, &key)) rc = SQLFetch(h);
  if (rc == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS;
  return_code = static_cast<int16_t>(rc);
  for (int32_t i = 0; i < return_codes.count; i++)
    if (atom_values[return_codes.first + i] == rc)
      return result(unify_atom(arg_cell(f, 2, 1), atoms_table[return_codes.first + i].atom));
  return FAIL;
}

// ---- buffers ---------------------------------------------------------------------------------

// A new buffer bound by bind (SQLBindCol or SQLBindParameter) as column or parameter n of the
// statement; its key unified with the argument. A failed binding frees the buffer again.
step bind_buffer(const cell* stmt_arg_cell, int32_t n, bool column, int32_t type,
                 int32_t max, cell* buf_arg, const char* name,
                 SQLRETURN (*bind)(SQLHSTMT, odbc_buffer*, const void*), const void* extra) {
  int32_t stmt_key;
  SQLHSTMT h;
  if (!handle_arg(stmt_arg_cell, HANDLE_ODBC_STMT, &h, &stmt_key)) return invalid_handle(name);
  odbc_buffer* b = new_odbc_buffer(type, max);
  if (!b) return FAIL;
  if (checked(bind(h, b, extra), name, SQL_HANDLE_STMT, h) == FAIL) {
    free_buffer_memory(b);
    return FAIL;
  }
  int32_t key = handle_add(HANDLE_ODBC_BUFFER, b, stmt_key);
  b->stmt = stmt_key;
  if (key && stmt_key) take_binding(stmt_key, column ? n : -n, b);
  else b->binding = column ? n : -n;
  if (key && unify_integer(buf_arg, key)) return SUCCEED;
  if (key) handle_retire(HANDLE_ODBC_BUFFER, key);
  unbind_and_free(b);
  return FAIL;
}

struct bind_col_data {
  SQLUSMALLINT column;
};
SQLRETURN bind_col(SQLHSTMT h, odbc_buffer* b, const void* extra) {
  const bind_col_data* d = static_cast<const bind_col_data*>(extra);
  return SQLBindCol(h, d->column, static_cast<SQLSMALLINT>(b->type), data_of(b), b->length,
                    &b->indicator);
}

step sql_bind_col_5(frame* f) {
  entry_check(f);
  cell* args = arg_cell(f, 5, 0);
  int32_t column = expect_integer(args + 1);
  int32_t type = lookup(buffer_types, args + 2);
  int32_t max = integer_or_zero(args + 4);
  expect_integer(args);
  if (type == NOT_FOUND) return FAIL;
  bind_col_data d{static_cast<SQLUSMALLINT>(column)};
  return bind_buffer(args, column, true, type, max, args + 3, "SQLBindCol", bind_col, &d);
}

struct bind_parameter_data {
  SQLUSMALLINT number;
  SQLSMALLINT direction, sql_type;
  SQLULEN size;
  SQLSMALLINT digits;
};
SQLRETURN bind_parameter(SQLHSTMT h, odbc_buffer* b, const void* extra) {
  const bind_parameter_data* d = static_cast<const bind_parameter_data*>(extra);
  return SQLBindParameter(h, d->number, d->direction, static_cast<SQLSMALLINT>(b->type),
                          d->sql_type, d->size, d->digits, data_of(b), b->length, &b->indicator);
}

step sql_bind_parameter_9(frame* f) {
  entry_check(f);
  cell* args = arg_cell(f, 9, 0);
  expect_integer(args);
  int32_t number = expect_integer(args + 1);
  int32_t direction = lookup(directions, args + 2);
  int32_t type = lookup(buffer_types, args + 3);
  int32_t sql_type = lookup(sql_types, args + 4);
  if (direction == NOT_FOUND || type == NOT_FOUND || sql_type == NOT_FOUND) return FAIL;
  bind_parameter_data d{static_cast<SQLUSMALLINT>(number), static_cast<SQLSMALLINT>(direction),
                        static_cast<SQLSMALLINT>(sql_type),
                        static_cast<SQLULEN>(integer_or_zero(args + 5)),
                        static_cast<SQLSMALLINT>(integer_or_zero(args + 6))};
  return bind_buffer(args, number, false, type, integer_or_zero(args + 8), args + 7,
                     "SQLBindParameter", bind_parameter, &d);
}

odbc_buffer* buffer_arg(const cell* arg) {
  return static_cast<odbc_buffer*>(handle_get(HANDLE_ODBC_BUFFER, expect_integer(arg)));
}

step sql_get_param_2(frame* f) {
  entry_check(f);
  odbc_buffer* b = buffer_arg(arg_cell(f, 2, 0));
  if (!b) return FAIL;
  cell* value = local_push(atom_cell(ATOM_NIL));
  if (!odbc_buffer_to_term(f, b, value)) return FAIL;
  return result(unify(arg_cell(f, 2, 1), value));
}

step sql_set_param_2(frame* f) {
  entry_check(f);
  odbc_buffer* b = buffer_arg(arg_cell(f, 2, 0));
  if (!b) return FAIL;
  return result(store_value(b, arg_cell(f, 2, 1)));
}

// 0 fails; a key that names no live buffer (one freed already) is left alone.
int free_param(const cell* arg) {
  int32_t key = expect_integer(arg);
  if (!key) return 0;
  void* b = handle_retire(HANDLE_ODBC_BUFFER, key);
  if (b) unbind_and_free(static_cast<odbc_buffer*>(b));
  return 1;
}

step sql_free_param_1(frame* f) {
  entry_check(f);
  return result(free_param(arg_cell(f, 1, 0)));
}

step sql_free_params_1(frame* f) {
  entry_check(f);
  for (cell t = deref(*arg_cell(f, 1, 0)); is_list(t); t = deref(ptr_of(t)[1]))
    if (!free_param(ptr_of(t))) return FAIL;
  return SUCCEED;
}

// ---- queries ---------------------------------------------------------------------------------

// The names a query records its failures under.
struct query_names {
  const char* bind_col;
  const char* execute;
  const char* fetch;
};
const query_names select_one{"select_one:SQLBindCol", "select_one:SQLExecute",
                             "select_one:SQLFetch"};
const query_names select_list{"select_list:SQLBindCol", "select_list:SQLExecute",
                              "select_list:SQLFetch"};
const query_names select_assert{"select_assert:SQLBindCol", "select_assert:SQLExecute",
                                "select_assert:SQLFetch"};

// A running query, as its answers find it: through its statement's key, while the statement
// holds this query's buffers.
struct query_ref {
  int32_t stmt_key;
  uint32_t number;
  int32_t columns;
};

odbc_stmt* query_stmt(const query_ref* q) {
  odbc_stmt* s = stmt_of(q->stmt_key);
  return s && s->query_number == q->number && s->query_keys ? s : nullptr;
}

// Binds a new buffer to each column (the buffers of the statement's last query go first) and
// executes the statement. Answers 0 after a recorded failure or where the lists fail.
int start_query(frame* f, const query_names& names, query_ref* q) {
  cell* args = arg_cell(f, 4, 0);
  cell types = deref(args[1]), maxes = deref(args[2]);
  int32_t n = 0;
  for (cell t = types, m = maxes; is_list(t) || is_list(m);
       t = deref(ptr_of(t)[1]), m = deref(ptr_of(m)[1]), n++)
    if (!is_list(t) || !is_list(m)) return 0;
  if (n == 0) return 0;
  int32_t stmt_key;
  SQLHSTMT h;
  if (!handle_arg(args, HANDLE_ODBC_STMT, &h, &stmt_key) || !stmt_key) {
    invalid_handle(names.bind_col);
    return 0;
  }
  odbc_stmt* s = stmt_of(stmt_key);
  free_query_buffers(s);
  s->query_keys = static_cast<int32_t*>(alloc_or_exit(sizeof(int32_t) * static_cast<size_t>(n)));
  s->query_number++;
  *q = {stmt_key, s->query_number, n};
  cell t = types, m = maxes;
  for (int32_t j = 1; j <= n; j++, t = deref(ptr_of(t)[1]), m = deref(ptr_of(m)[1])) {
    odbc_buffer* b =
        new_odbc_buffer(lookup(buffer_types, ptr_of(t)), integer_or_zero(ptr_of(m)));
    if (!b) return 0;
    int32_t key = handle_add(HANDLE_ODBC_BUFFER, b, stmt_key);
    if (!key) {
      free_buffer_memory(b);
      return 0;
    }
    s->query_keys[s->query_count++] = key;
    b->stmt = stmt_key;
    SQLRETURN rc = SQLBindCol(h, static_cast<SQLUSMALLINT>(j), static_cast<SQLSMALLINT>(b->type),
                              data_of(b), b->length, &b->indicator);
    if (checked(rc, names.bind_col, SQL_HANDLE_STMT, h) == FAIL) return 0;
    take_binding(stmt_key, j, b);
  }
  return checked(SQLExecute(h), names.execute, SQL_HANDLE_STMT, h) == SUCCEED;
}

// The next row of the query: 1 with its values in n cells pushed from the local top (*values),
// 0 at the end of the data (its buffers freed), -1 for a failure (a fetch error recorded, or a
// value that cannot be converted). May collect.
int fetch_row(frame* f, const query_ref* q, const query_names& names, cell** values) {
  odbc_stmt* s = query_stmt(q);
  if (!s) return -1;
  SQLRETURN rc = SQLFetch(s->handle);
  return_code = static_cast<int16_t>(rc);
  if (rc == SQL_NO_DATA) {
    free_query_buffers(s);
    return 0;
  }
  if (!succeeded(rc)) {
    record_odbc_error(names.fetch, SQL_HANDLE_STMT, s->handle);
    return -1;
  }
  *values = local_top;
  for (int32_t j = 0; j < q->columns; j++) local_push(atom_cell(ATOM_NIL));
  for (int32_t j = 0; j < q->columns; j++) {
    // Looked up again each time: the conversion may collect, but never frees a buffer.
    odbc_buffer* b = static_cast<odbc_buffer*>(
        handle_get(HANDLE_ODBC_BUFFER, query_stmt(q)->query_keys[j]));
    if (!b || !odbc_buffer_to_term(f, b, *values + j)) return -1;
  }
  return 1;
}

// dst := the list of the n value cells (may collect).
void row_list(frame* f, cell* values, int32_t n, cell* dst) {
  *dst = atom_cell(ATOM_NIL);
  for (int32_t j = n; j-- > 0;) build_cons(f, values + j, dst, dst);
}

answer_kind select_answer(frame* f, unsigned, void* data) {
  const query_ref* q = static_cast<const query_ref*>(data);
  cell* top = local_top;
  cell* values;
  if (fetch_row(f, q, select_one, &values) != 1) return ANSWERS_END;
  cell* row = local_push(atom_cell(ATOM_NIL));
  row_list(f, values, q->columns, row);
  int ok = unify(arg_cell(f, 4, 3), row);
  local_top = top;
  return ok ? ANSWER_MADE : ANSWER_NONE;
}

step sql_select_4(frame* f) {
  entry_check(f);
  query_ref q;
  if (!start_query(f, select_one, &q)) return FAIL;
  return answer_loop(f, select_answer, &q);
}

step sql_select_list_4(frame* f) {
  entry_check(f);
  query_ref q;
  if (!start_query(f, select_list, &q)) return FAIL;
  cell* rows = push_fresh_variable(f);
  open_list rest;
  open_list_begin(&rest, rows);
  cell* top = local_top;
  for (int32_t taken = 0; taken != row_limit; taken++) {
    cell* values;
    int r = fetch_row(f, &q, select_list, &values);
    if (r < 0) return FAIL;
    if (r == 0) break;
    cell* row = local_push(atom_cell(ATOM_NIL));
    row_list(f, values, q.columns, row);
    open_list_add(f, &rest, row);
    local_top = top;
  }
  if (odbc_stmt* s = query_stmt(&q)) free_query_buffers(s);
  open_list_close(&rest);
  return result(unify(arg_cell(f, 4, 3), rows));
}

step sql_select_assert_4(frame* f) {
  entry_check(f);
  cell* name = arg_cell(f, 4, 3);
  word functor = expect_atom(name);
  query_ref q;
  if (!start_query(f, select_assert, &q)) return FAIL;
  if (q.columns > 255) return FAIL;
  cell* top = local_top;
  for (int32_t taken = 0; taken != row_limit; taken++) {
    cell* values;
    int r = fetch_row(f, &q, select_assert, &values);
    if (r < 0) return FAIL;
    if (r == 0) break;
    cell* cells[255];
    for (int32_t j = 0; j < q.columns; j++) cells[j] = values + j;
    cell* fact = local_push(atom_cell(ATOM_NIL));
    build_struct(f, fact, functor, static_cast<unsigned>(q.columns), cells);
    assertz_clause(f, fact);
    local_top = top;
  }
  if (odbc_stmt* s = query_stmt(&q)) free_query_buffers(s);
  return SUCCEED;
}

step sql_select_assert_limit_1(frame* f) {
  entry_check(f);
  cell* n = arg_cell(f, 1, 0);
  if (is_unbound(n)) return result(unify_integer(n, row_limit));
  row_limit = expect_integer(n);
  return SUCCEED;
}

step sql_error_info_1(frame* f) {
  entry_check(f);
  word atom = intern_atom_bytes(f, diagnostic, std::strlen(diagnostic));  // may collect
  return result(unify_atom(arg_cell(f, 1, 0), atom));
}

const module_pred preds[] = {
    {"sql_alloc_env", 1, sql_alloc_env_1},
    {"sql_alloc_connect", 2, sql_alloc_connect_2},
    {"sql_alloc_handle", 3, sql_alloc_handle_3},
    {"sql_connect", 4, sql_connect_4},
    {"sql_disconnect", 1, sql_disconnect_1},
    {"sql_free_connect", 1, sql_free_connect_1},
    {"sql_free_handle", 2, sql_free_handle_2},
    {"sql_exec_direct", 2, sql_exec_direct_2},
    {"sql_prepare", 2, sql_prepare_2},
    {"sql_execute", 1, sql_execute_1},
    {"sql_cancel", 1, sql_cancel_1},
    {"sql_row_count", 2, sql_row_count_2},
    {"sql_end_tran", 3, sql_end_tran_3},
    {"sql_fetch", 2, sql_fetch_2},
    {"sql_bind_col", 5, sql_bind_col_5},
    {"sql_bind_parameter", 9, sql_bind_parameter_9},
    {"sql_get_param", 2, sql_get_param_2},
    {"sql_set_param", 2, sql_set_param_2},
    {"sql_free_param", 1, sql_free_param_1},
    {"sql_free_params", 1, sql_free_params_1},
    {"sql_select", 4, sql_select_4},
    {"sql_select_list", 4, sql_select_list_4},
    {"sql_select_assert", 4, sql_select_assert_4},
    {"sql_select_assert_limit", 1, sql_select_assert_limit_1},
    {"sql_error_info", 1, sql_error_info_1},
};

}  // namespace

const module_desc odbc_glue_module = {
    "odbc_glue", atoms_table, ODBC_ATOM_COUNT, record_source, records, 1, nullptr, 0,
    preds,       sizeof preds / sizeof preds[0],  nullptr,
};
