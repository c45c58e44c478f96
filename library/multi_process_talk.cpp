// Talking to the children of the multi-process module: requests out (mlt_send_cmd/2,
// mlt_send/2), replies in handle order (mlt_receive/2) or as the children become ready
// (mlt_receive/3, mlt_scan/3, mlt_scan2/3 and the nondeterministic mlt_scan_each/2).
//
// Readiness is s_can_read/1,2 on a child's FromChild stream: bytes in the stream's buffer or
// in the pipe, or a pipe whose writer has gone (the read gives end_of_file at once). Among
// ready children the handle (or state) list order decides.
#include "areas.h"
#include "build.h"
#include "builtin_table.h"
#include "errors.h"
#include "fixed_atoms.h"
#include "foreign.h"
#include "interpreter.h"
#include "interrupt.h"
#include "lib_adapters.h"
#include "lib_calls.h"
#include "lib_cleanup.h"
#include "lib_terms.h"
#include "multi_process.h"
#include "platform.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_access.h"
#include "unify.h"
#include "user_output.h"
#include "writer.h"

#include <vector>

namespace {

step result(int ok) { return ok ? SUCCEED : FAIL; }

word atom_of_index(multi_process_atom_index i) { return multi_process_atom(i); }

// ---- requests ------------------------------------------------------------------------------
struct request_write {
  stream_object* s;
  const cell* term;
  bool held;          // the pipe collects the request
  bool done;          // ... and has been released
};

int write_request(frame* f, void* data) {
  request_write* w = static_cast<request_write*>(data);
  w->held = hold_pipe_output(w->s);
  // The child reads the very term: lists go in full, whatever the program's list length.
  int last = write_term(f, w->s, w->term, 0, WC_NOTHING, WRITEQ_FLAGS | WF_WHOLE_LISTS, nullptr, 0);
  cell dot = atom_cell(atom_of_index(M_DOT));
  write_term(f, w->s, &dot, 0, last, WRITE_FLAGS, nullptr, 0);
  put_char_checked(NEWLINE_CODE, w->s);
  w->done = true;
  if (w->held && !release_pipe_output(w->s, true)) raise_error(ERR_OUTPUT);
  return 1;
}

// A request cut short by an error or an interrupt is dropped, never half sent.
void end_request(frame*, void* data) {
  request_write* w = static_cast<request_write*>(data);
  if (w->held && !w->done) release_pipe_output(w->s, false);
}

// ---- handle lists --------------------------------------------------------------------------
// The handles of a list, pushed one cell each from `first` on: their number, or -1 (nothing
// pushed) when the list does not end in []. An unbound list or tail is bound to [].
long push_handles(const cell* list, cell** first) {
  cell* top = local_top;
  cell* rest = push_value(list);
  *first = local_top;
  long n = 0;
  for (;;) {
    if (unify_nil(rest)) break;
    cell c = deref(*rest);
    if (!is_list(c)) {
      local_top = top;
      return -1;
    }
    push_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    n++;
  }
  return n;
}

void remove_at(cell* cells, long n, long k) {
  for (long i = k; i + 1 < n; i++) cells[i] = cells[i + 1];
}

bool can_read(frame* f, cell* stream) { return call_builtin(f, bi_s_can_read_1, {stream}) == SUCCEED; }

void take_interrupt(frame* f) {
  if (interrupt_pending) interrupt_prompt(f);
}

// mlt_select_readable after s_sleep(Sleep), repeated until a handle's FromChild has bytes
// waiting: the index of the first such handle in list order.
long wait_readable_handle(frame* f, cell* handles, long n, cell* sleep) {
  for (;;) {
    call_builtin(f, bi_s_sleep_1, {sleep});
    for (long i = 0; i < n; i++) {
      cell* top = local_top;
      cell* parts = push_handle_parts(handles + i);
      bool ready = parts && can_read(f, parts + 2);
      local_top = top;
      if (ready) return i;
    }
    take_interrupt(f);
  }
}

// One term read from the FromChild of the handle into a fresh variable, pushed after the
// handle's parts (Pid, To, From, then the term, so Pid is 3 cells below it): the term's
// cell, or null when the handle has another shape or read/2 fails.
cell* read_reply(frame* f, const cell* handle) {
  cell* parts = push_handle_parts(handle);
  if (!parts) return nullptr;
  cell* t = push_fresh_variable(f);  // may collect
  if (call_builtin(f, bi_read_2, {parts + 2, t}) != SUCCEED) return nullptr;
  return t;
}

bool is_status(cell t, bool any_result) {
  if (!is_struct(t) || arity_of(t) != 2 || atom_of(ptr_of(t)[0]) != atom_of_index(M_STATUS))
    return false;
  cell r = deref(ptr_of(t)[2]);
  return any_result || !is_atom(r) || atom_of(r) != atom_of_index(M_SUCC);
}

// ---- mlt_scan_each/2 states ----------------------------------------------------------------
// Registers: f->args[0] the number of states, then per state in list order its FromChild
// stream and its kind.
enum state_kind : word {
  STATE_NEW,    // {S}: read when bytes are waiting
  STATE_CHECK,  // +(S): read when s_can_read/1 succeeds
  STATE_READ,   // -(S): read at once
};
constexpr word BURST_BYTES = 1024;  // more than this in the pipe when chosen: check again first

inline cell* state_at(frame* f, long k) { return f->args + 1 + 2 * k; }
inline long state_count(frame* f) { return static_cast<long>(int_of(f->args[0])); }

// The descriptors under the states' streams, waited on together. Runs no Prolog and raises
// nothing, so the vector may live here.
int wait_for_states(frame* f, long n) {
  std::vector<int> fds;
  for (long k = 0; k < n; k++) {
    cell s = deref(*state_at(f, k));
    int fd = is_stream(s) ? stream_descriptor(stream_of(s)) : -1;
    if (fd >= 0) fds.push_back(fd);
  }
  // Bounded, so that a stream without a descriptor of its own is tested again.
  return plat_wait_readable(fds.data(), fds.size(), 100);
}

// mlt_select_ready: the first state in list order that qualifies, with its count in *bytes.
// When none does, waits in poll(2) on the pipes (the buffered bytes were counted first).
long select_ready_state(frame* f, long n, word* bytes) {
  for (;;) {
    for (long k = 0; k < n; k++) {
      cell* top = local_top;
      cell* s = local_push(slot_value(state_at(f, k)));
      word kind = int_of(state_at(f, k)[1]);
      bool chosen = false;
      if (kind == STATE_NEW) {
        cell* count = push_fresh_variable(f);  // may collect
        chosen = call_builtin(f, bi_s_can_read_2, {s, count}) == SUCCEED;
        if (chosen) *bytes = int_of(deref(*count));
      } else if (kind == STATE_READ) {
        chosen = true;
        *bytes = 0;
      } else {
        chosen = can_read(f, s);
        *bytes = BURST_BYTES + 1;
      }
      local_top = top;
      if (chosen) return k;
    }
    wait_for_states(f, n);
    take_interrupt(f);
  }
}

// Takes the state k out of the list, keeping the others in order.
void drop_state(frame* f, long k) {
  long n = state_count(f);
  for (long i = k; i + 1 < n; i++) {
    state_at(f, i)[0] = state_at(f, i + 1)[0];
    state_at(f, i)[1] = state_at(f, i + 1)[1];
  }
  f->args[0] = int_cell(static_cast<word>(n - 1));
}

// Puts a state at the front of the list.
void push_state_front(frame* f, cell stream, word kind) {
  long n = state_count(f);
  for (long i = n; i > 0; i--) {
    state_at(f, i)[0] = state_at(f, i - 1)[0];
    state_at(f, i)[1] = state_at(f, i - 1)[1];
  }
  state_at(f, 0)[0] = stream;
  state_at(f, 0)[1] = int_cell(kind);
  f->args[0] = int_cell(static_cast<word>(n + 1));
}

// end_of_file and status/2 replies (and a variable, which matches them) leave their child out.
bool ends_child(cell t) {
  if (is_unbound(t)) return true;
  if (is_atom(t) && atom_of(t) == atom_of_index(M_END_OF_FILE)) return true;
  return is_status(t, true);
}

// One reply per answer: the state whose child answered goes back to the front, to be read
// again at once after a small reply, or after a check after a burst of more than 1024 bytes.
answer_kind scan_each_answer(frame* f, unsigned, void*) {
  for (;;) {
    long n = state_count(f);
    if (n == 0) return ANSWERS_END;
    word bytes = 0;
    long k = n == 1 ? 0 : select_ready_state(f, n, &bytes);
    cell* top = local_top;
    cell* s = local_push(*state_at(f, k));
    drop_state(f, k);
    cell* t = push_fresh_variable(f);  // may collect
    if (call_builtin(f, bi_read_2, {s, t}) != SUCCEED) {
      local_top = top;
      return ANSWERS_END;
    }
    if (ends_child(deref(*t))) {
      local_top = top;
      continue;
    }
    push_state_front(f, *s, bytes > BURST_BYTES ? STATE_CHECK : STATE_READ);
    int ok = unify(arg_cell(f, 2, 1), t);
    local_top = top;
    return ok ? ANSWER_MADE : ANSWER_NONE;
  }
}

}  // namespace

// ---- shared --------------------------------------------------------------------------------
int send_request(frame* f, const cell* stream, const cell* term) {
  stream_object* s = stream_argument(*stream);
  if (!s) return 0;
  request_write w{s, term, false, false};
  return run_with_cleanup(f, write_request, end_request, &w);
}

// ---- predicates ----------------------------------------------------------------------------
step mlt_send_cmd_2(frame* f) {
  entry_check(f);
  return result(send_request(f, arg_cell(f, 2, 0), arg_cell(f, 2, 1)));
}

// A list of terms goes out pairwise, [] to the children beyond its end; any other term goes
// to every child.
step mlt_send_2(frame* f) {
  entry_check(f);
  cell* rest = push_value(arg_cell(f, 2, 0));
  cell* terms = push_value(arg_cell(f, 2, 1));
  bool pairwise = is_list(deref(*terms));
  cell* nil = local_push(atom_cell(ATOM_NIL));
  for (;;) {
    cell* top = local_top;
    if (unify_nil(rest)) return SUCCEED;
    cell c = deref(*rest);
    if (!is_list(c)) return FAIL;
    cell* handle = push_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    cell* term = terms;
    if (pairwise) {
      cell t = deref(*terms);
      term = is_list(t) ? push_value(ptr_of(t)) : nil;
      if (is_list(t)) *terms = slot_value(ptr_of(t) + 1);
    }
    cell* parts = push_handle_parts(handle);
    if (!parts || !send_request(f, parts + 1, term)) return FAIL;
    local_top = top;
  }
}

// One reply from each child in handle order, each read waiting for it.
step mlt_receive_2(frame* f) {
  entry_check(f);
  cell* rest = push_value(arg_cell(f, 2, 0));
  open_list out;
  open_list_begin(&out, arg_cell(f, 2, 1));
  for (;;) {
    cell* top = local_top;
    if (unify_nil(rest)) return result(open_list_close(&out));
    cell c = deref(*rest);
    cell more = deref(*out.tail);
    if (!is_list(c) || !(is_unbound(more) || is_list(more))) return FAIL;
    cell* handle = push_value(ptr_of(c));
    *rest = slot_value(ptr_of(c) + 1);
    cell* t = read_reply(f, handle);
    if (!t || !open_list_add(f, &out, t)) return FAIL;
    local_top = top;
  }
}

// Replies as Pid = [Term, Time] in the order the children were found ready, Time the
// processor time (cputime) since the call began. Every child answers once.
step mlt_receive_3(frame* f) {
  entry_check(f);
  cell* start = push_fresh_variable(f);
  cell* clock = local_push(atom_cell(atom_of_index(M_CPUTIME)));
  call_is(f, start, clock);
  cell* sleep = push_value(arg_cell(f, 3, 1));
  open_list out;
  open_list_begin(&out, arg_cell(f, 3, 2));
  cell* handles;
  long n = push_handles(arg_cell(f, 3, 0), &handles);
  if (n < 0) return FAIL;
  for (; n > 0; n--) {
    long k = wait_readable_handle(f, handles, n, sleep);
    cell* top = local_top;
    cell* t = read_reply(f, handles + k);
    if (!t) return FAIL;
    cell* pid = t - 3;
    cell* spent = local_push(atom_cell(ATOM_NIL));
    build_struct(f, spent, atom_of_index(M_MINUS), {clock, start});
    cell* time = push_fresh_variable(f);
    call_is(f, time, spent);
    cell* pair = local_push(atom_cell(ATOM_NIL));
    build_list(f, pair, nullptr, {t, time});
    cell* reply = local_push(atom_cell(ATOM_NIL));
    build_struct(f, reply, atom_of_index(M_EQUAL), {pid, pair});
    if (!open_list_add(f, &out, reply)) return FAIL;
    local_top = top;
    remove_at(handles, n, k);
  }
  return result(open_list_close(&out));
}

step mlt_scan_3(frame* f) {
  entry_check(f);
  cell* sleep = push_value(arg_cell(f, 3, 1));
  cell* handles;
  long n = push_handles(arg_cell(f, 3, 0), &handles);
  if (n <= 0) return FAIL;
  long k = wait_readable_handle(f, handles, n, sleep);
  cell* t = read_reply(f, handles + k);
  return result(t && unify(arg_cell(f, 3, 2), t));
}

// A reply status(_, X) with X other than succ leaves its child out and the scan goes on.
step mlt_scan2_3(frame* f) {
  entry_check(f);
  cell* sleep = push_value(arg_cell(f, 3, 1));
  cell* handles;
  long n = push_handles(arg_cell(f, 3, 0), &handles);
  for (; n > 0; n--) {
    long k = wait_readable_handle(f, handles, n, sleep);
    cell* top = local_top;
    cell* t = read_reply(f, handles + k);
    if (!t) return FAIL;
    cell r = deref(*t);
    if (!is_unbound(r) && !is_status(r, false)) {
      cell* reply = local_push(atom_cell(ATOM_NIL));
      build_struct(f, reply, atom_of_index(M_EQUAL), {t - 3, t});
      return result(unify(arg_cell(f, 3, 2), reply));
    }
    local_top = top;
    remove_at(handles, n, k);
  }
  return FAIL;
}

// The FromChild cell of a handle [_, _, FromChild | _], dereferenced; null for another shape.
static const cell* handle_from(const cell* handle) {
  cell c = deref(*handle);
  for (int i = 0; i < 2; i++) {
    if (!is_list(c)) return nullptr;
    c = deref(ptr_of(c)[1]);
  }
  return is_list(c) ? deref_ptr(ptr_of(c)) : nullptr;
}

step mlt_scan_each_2(frame* f) {
  entry_check(f);
  const cell* list = arg_cell(f, 2, 0);
  long n = 0;
  cell c = deref(*list);
  for (; is_list(c); c = deref(ptr_of(c)[1]), n++)
    if (!handle_from(ptr_of(c))) return FAIL;
  if (!is_unbound(c) && !(is_atom(c) && atom_of(c) == ATOM_NIL)) return FAIL;
  // The registers: nothing is pushed before them, and nothing below collects.
  local_push(int_cell(static_cast<word>(n)));
  for (c = deref(*list); is_list(c); c = deref(ptr_of(c)[1])) {
    local_push(slot_value(handle_from(ptr_of(c))));
    local_push(int_cell(STATE_NEW));
  }
  return answer_loop(f, scan_each_answer, nullptr);
}
