// The compiler's engine: start-up for reading, the source stream with its line count, reading
// and copying terms, and the two directives that change the reading.
#include "engine_reading.h"

#include <map>

#include "areas.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "bytecode_program.h"
#include "engine_modes.h"
#include "errors.h"
#include "float_box.h"
#include "jump.h"
#include "modules.h"
#include "operators.h"
#include "platform.h"
#include "proc_table.h"
#include "reader.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"
#include "user_output.h"

namespace orvelpc {

// ---- start-up --------------------------------------------------------------------------------
namespace {

int stderr_put(int code, stream_object*) {
  char b = static_cast<char>(code & 0xFF);
  plat_write_stderr(&b, 1);
  return put_success(code);
}

terminal_header terminal;
frame base;  // its marks are the clean stacks every read starts from

[[noreturn]] void startup_failed() {
  const char text[] = "orvelpc: Error Occured in Initialize\n";
  plat_write_stderr(text, sizeof text - 1);
  plat_exit(3);
}

}  // namespace

void start_compiler_engine(const char* program) {
  init_error_hook = startup_failed;
  area_sizes sizes = default_area_sizes;
  derive_area_sizes(&sizes);
  allocate_work_areas(sizes, program);
  make_startup_streams();
  intern_fixed_atoms(nullptr);
  intern_program_path(nullptr, program);
  define_initial_operators(nullptr);
  register_kernel_builtins(nullptr);
  register_bytecode_predicates(nullptr);  // bytecall/N, b_load/1 and b_load_add/1 are natives too
  record_startup_end();
  static stream_object* user =
      new_stream(stderr_put, stream_refuse_get, stream_close_nothing, ATOM_USER, STREAM_USER);
  terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
  current_terminal = &terminal;
  make_standard_streams();
  reset_engine_modes();
  modes.error_mode = 0;  // the compiler reports in its own words
  init_error_hook = nullptr;
}

std::set<std::pair<std::string, unsigned>> native_predicates() {
  std::set<std::pair<std::string, unsigned>> out;
  for (word a = 1; a <= highest_atom; a++) {
    const char* name = ::atom_text(a);
    if (!name) continue;
    for (proc_node* p = atom_table_base[a].procs; p && p != PROC_CHAIN_END; p = p->next)
      if (!(p->flags & PROC_ERASED) && !is_clause_list(p->definition))
        out.insert({std::string(name, atom_length(a)), p->arity});
  }
  return out;
}

// ---- the source stream -----------------------------------------------------------------------
struct source_reading {
  const char* bytes;
  size_t size;
  size_t pos;            // bytes handed to the reader so far
  size_t term_end;       // where the last term read ended
  stream_object* s;
  size_t counted_to;     // line ends are counted up to here
  int counted_line;      // the line at counted_to
};

namespace {

int source_get(frame*, stream_object* s) {
  source_reading* r = static_cast<source_reading*>(stream_data(s));
  if (r->pos >= r->size) return -1;
  return static_cast<unsigned char>(r->bytes[r->pos++]);
}

// The line of the byte at offset p (1 for the first line). Offsets asked for mostly grow, so
// the count goes on from the last one asked for.
int line_at(source_reading* r, size_t p) {
  if (p > r->size) p = r->size;
  if (p < r->counted_to) {
    r->counted_to = 0;
    r->counted_line = 1;
  }
  for (size_t i = r->counted_to; i < p; i++)
    if (r->bytes[i] == '\n') r->counted_line++;
  r->counted_to = p;
  return r->counted_line;
}

// Bytes the stream holds pushed back: a line end may stand for CR LF, a double-byte code for
// two bytes.
size_t pushed_back_bytes(const source_reading* r) {
  size_t n = 0, p = r->pos;
  for (int i = r->s->pending - 1; i >= 0 && p > 0; i--) {
    int c = r->s->pushback[i];
    size_t k = c > 255 ? 2 : 1;
    if (c == NEWLINE_CODE && p >= 2 && r->bytes[p - 1] == '\n' && r->bytes[p - 2] == '\r') k = 2;
    n += k;
    p -= k < p ? k : p;
  }
  return n;
}

bool layout_byte(unsigned char b) {
  return b <= 0x20 || b == 0x7F || b == 0x80 || b == 0xA0 || b >= 0xFD;
}

// Where the next term starts: past layout and comments from p on.
size_t next_term_start(const source_reading* r, size_t p) {
  const char* t = r->bytes;
  while (p < r->size) {
    if (layout_byte(static_cast<unsigned char>(t[p]))) {
      p++;
    } else if (t[p] == '%') {
      while (p < r->size && t[p] != '\n') p++;
    } else if (t[p] == '/' && p + 1 < r->size && t[p + 1] == '*') {
      p += 2;
      while (p + 1 < r->size && !(t[p] == '*' && t[p + 1] == '/')) p++;
      p += 2;
    } else {
      break;
    }
  }
  return p;
}

// One read under a handler: READ_TERM, READ_EOF, READ_SYNTAX_ERROR, or READ_RAISED plus the
// error code that the reader raised. The term is left on top of the local stack.
constexpr int READ_RAISED = 1000;
int read_protected(source_reading* r) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return READ_RAISED + h.code;
  frame_undo(&base);
  frame f = child_of(&base, nullptr, nullptr);
  int got = read_term(&f, r->s);  // may collect
  pop_handler(&h);
  return got;
}

// After a bad term: on to the full stop that ends it.
void skip_protected(source_reading* r) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return;
  drop_pushback(r->s);
  frame_undo(&base);
  frame f = child_of(&base, nullptr, nullptr);
  skip_bad_term(&f, r->s);  // may collect
  pop_handler(&h);
}

// ---- copying a term out of the engine --------------------------------------------------------
struct copier {
  std::map<const cell*, int> vars;
  std::vector<std::string> names;

  term copy(const cell* p) {
    cell c = deref(*p);
    switch (c.tag) {
      case TAG_UNBOUND: {
        const cell* v = deref_ptr(const_cast<cell*>(p));
        auto it = vars.find(v);
        if (it != vars.end()) return term::var(it->second);
        int n = static_cast<int>(vars.size());
        vars[v] = n;
        // The reader names every variable: an unbound cell flagged named, its name after it.
        bool named = v->named && is_atom(v[1]);
        names.push_back(named ? std::string(atom_name(atom_of(v[1])), atom_length(atom_of(v[1]))) : "_");
        return term::var(n);
      }
      case TAG_INT: return term::integer(static_cast<int32_t>(int_of(c)));
      case TAG_FLOAT: return term::real(float_of(c));
      case TAG_ATOM: return term::atom(std::string(atom_name(atom_of(c)), atom_length(atom_of(c))));
      case TAG_STRUCT:
      case TAG_STATIC_STRUCT: {
        const cell* b = ptr_of(c);
        std::vector<term> args;
        for (unsigned i = 1; i <= arity_of(c); i++) args.push_back(copy(b + i));
        return term::compound(std::string(atom_name(atom_of(b[0])), atom_length(atom_of(b[0]))),
                              std::move(args));
      }
      case TAG_LIST:
      case TAG_STATIC_LIST: {
        std::vector<term> elements;
        const cell* q = p;
        for (;;) {
          cell l = deref(*q);
          if (!is_list(l)) break;
          elements.push_back(copy(ptr_of(l)));
          q = ptr_of(l) + 1;
        }
        return term::list(std::move(elements), copy(q));
      }
      default:
        // Nothing else comes out of the reader.
        return term::atom("[]");
    }
  }
};

// ---- running a directive's builtin -------------------------------------------------------------
bool atomic_cell(const term& t, cell* out) {
  if (t.kind == term::INT) {
    *out = int_cell(t.ival);
    return true;
  }
  if (t.kind != term::ATOM) return false;
  out->tag = TAG_ATOM;  // the number is interned under the handler
  return true;
}

struct directive_call {
  pred_fn entry;
  unsigned n;
  cell args[3];
  const char* names[3];  // atoms to intern (null for integers)
  size_t lengths[3];
};

int call_protected(directive_call* d) {
  handler h;
  push_handler(&h);
  if (HANDLER_SET(&h)) return -h.code;
  frame_undo(&base);
  for (unsigned i = 0; i < d->n; i++)
    if (d->names[i]) d->args[i] = atom_cell(intern_atom_bytes(&base, d->names[i], d->lengths[i]));
  for (unsigned i = 0; i < d->n; i++) local_push(d->args[i]);
  frame c = child_of(&base, nullptr, nullptr);
  step s = d->entry(&c);
  pop_handler(&h);
  return s == FAIL ? 0 : 1;
}

int run_builtin(pred_fn entry, std::initializer_list<const term*> args) {
  directive_call d{};
  d.entry = entry;
  for (const term* t : args) {
    if (!atomic_cell(*t, &d.args[d.n])) return -ERR_TYPE;
    if (t->kind == term::ATOM) {
      d.names[d.n] = t->name.c_str();
      d.lengths[d.n] = t->name.size();
    }
    d.n++;
  }
  return call_protected(&d);
}

}  // namespace

source_reading* open_source(const char* bytes, size_t size) {
  base = frame{};
  entry_check(&base);  // a running engine has room for this
  source_reading* r = new source_reading{bytes, size, 0, 0, nullptr, 0, 1};
  r->s = new_stream_with_data(r, stream_refuse_put, source_get, stream_close_nothing, ATOM_USER,
                              STREAM_STRING);
  if (!r->s) startup_failed();
  return r;
}

void close_source(source_reading* r) {
  retire_stream(r->s);
  delete r;
}

read_outcome read_next(source_reading* r) {
  read_outcome out{read_outcome::END, 0, 0, term(), {}};
  int got = read_protected(r);
  if (got == READ_TERM) {
    out.kind = read_outcome::TERM;
    out.line = line_at(r, next_term_start(r, r->term_end));
    copier c;
    out.value = c.copy(local_top - 1);
    out.var_names = std::move(c.names);
    r->term_end = r->pos - pushed_back_bytes(r);
    return out;
  }
  if (got == READ_EOF) return out;
  out.kind = got == READ_SYNTAX_ERROR ? read_outcome::SYNTAX_ERROR : read_outcome::ERROR;
  out.error = got >= READ_RAISED ? got - READ_RAISED : 0;
  out.line = line_at(r, r->pos > 0 ? r->pos - 1 : 0);
  skip_protected(r);
  r->term_end = r->pos - pushed_back_bytes(r);
  return out;
}

int run_op(const term& p, const term& type, const term& name) {
  return run_builtin(bi_op_3, {&p, &type, &name});
}

int run_char_conversion(const term& from, const term& to) {
  return run_builtin(bi_char_conversion_2, {&from, &to});
}

}  // namespace orvelpc
