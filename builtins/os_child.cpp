// Child processes joined by pipes: s_child/5 starts one, s_kill/2 ends one of our children,
// s_wait/3 waits for one. The process layer keeps the table of our children; the handle a
// program sees is the child's pid.
#include <cstdlib>
#include <cstring>

#include "builtin_table.h"
#include "errors.h"
#include "foreign.h"
#include "interpreter.h"
#include "interrupt.h"
#include "os_args.h"
#include "os_child.h"
#include "plat_process.h"
#include "platform.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"

// The descriptor a given stream term lends the child, or -1 when the argument is unbound
// (a pipe is made). A stream without a descriptor of its own, or anything else, is error 9.
// A given output stream is flushed first, so what was written before comes first.
static int given_descriptor(const cell* arg) {
  cell c = deref(*arg);
  if (is_unbound(c)) return -1;
  if (!is_stream(c)) raise_error(ERR_TYPE);
  stream_object* s = stream_of(c);
  int fd = stream_descriptor(s);
  if (fd < 0) raise_error(ERR_TYPE);
  flush_stream(s);
  return fd;
}

// The number of elements of Args. Program must be an atom and Args a list of atoms ending
// in [], none holding a zero byte (it would cut the child's argument short); error 9 otherwise.
static size_t argument_count(const cell* program, const cell* args) {
  word atom = expect_atom(program);
  if (std::strlen(atom_name(atom)) != atom_length(atom)) raise_error(ERR_TYPE);
  size_t n = 0;
  cell c = deref(*args);
  for (; is_list(c); c = deref(ptr_of(c)[1]), n++) {
    word a = expect_atom(&ptr_of(c)[0]);
    if (std::strlen(atom_name(a)) != atom_length(a)) raise_error(ERR_TYPE);
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_error(ERR_TYPE);
  return n;
}

// The child's argument vector, ended by null: Program's text, then the text of each element
// of Args, each exactly one argument ('' an empty one). Never joined into one line to be
// split again, where blanks or quotes inside a value would make arguments or options of
// their own. The entries are the atoms' own texts: nothing between here and the spawn makes
// or moves an atom. Null when memory is short.
static const char** argument_vector(const cell* program, const cell* args, size_t count) {
  const char** argv = static_cast<const char**>(std::malloc((count + 2) * sizeof(char*)));
  if (!argv) return nullptr;
  size_t i = 0;
  argv[i++] = atom_name(atom_of(deref(*program)));
  for (cell c = deref(*args); is_list(c); c = deref(ptr_of(c)[1]))
    argv[i++] = atom_name(atom_of(deref(ptr_of(c)[0])));
  argv[i] = nullptr;
  return argv;
}

// The descriptors of one start: for each side, the child's end and (for a pipe made here)
// the parent's end, -1 when there is none.
struct child_ends {
  int child_in, parent_in;    // child's standard input; our end writing to it
  int child_out, parent_out;  // child's standard output; our end reading from it
};

static void close_fd(int* fd) {
  if (*fd >= 0) plat_close(*fd);
  *fd = -1;
}

// Makes the pipes for the sides that were not given: false (nothing left open) on failure.
static bool make_pipes(child_ends* e) {
  int fds[2];
  if (e->child_in < 0) {
    if (!plat_pipe(fds)) return false;
    e->child_in = fds[0];
    e->parent_in = fds[1];
  }
  if (e->child_out < 0) {
    if (!plat_pipe(fds)) {
      if (e->parent_in >= 0) close_fd(&e->child_in), close_fd(&e->parent_in);
      return false;
    }
    e->parent_out = fds[0];
    e->child_out = fds[1];
  }
  return true;
}

// Our pipe ends become streams: ToChild an unbuffered pipe output, FromChild a pipe input.
// A stream that cannot be made fails the whole start, closing what was made.
static bool make_streams(child_ends* e, stream_object** to, stream_object** from) {
  *to = *from = nullptr;
  if (e->parent_in >= 0) {
    *to = new_pipe_output_stream(e->parent_in);  // closes the descriptor when it fails
    e->parent_in = -1;
    if (!*to) {
      close_fd(&e->parent_out);
      return false;
    }
  }
  if (e->parent_out >= 0) {
    *from = new_pipe_input_stream(e->parent_out);
    e->parent_out = -1;
    if (!*from) {
      if (*to) stream_close(*to);
      return false;
    }
  }
  return true;
}

// Spawns the child on the ends, then closes the child's ends of our pipes. -1 when the
// spawn fails, with every pipe closed.
static long spawn_on(child_ends* e, const char* const* argv, bool in_made, bool out_made,
                     plat_child_life life) {
  long pid = plat_start_child(argv, e->child_in, e->child_out, life);
  if (in_made) close_fd(&e->child_in);
  if (out_made) close_fd(&e->child_out);
  if (pid < 0) close_fd(&e->parent_in), close_fd(&e->parent_out);
  return pid;
}

// Undoes a start whose streams or handle could not be given: nobody could name the child.
static step abandon_child(long pid, stream_object* to, stream_object* from) {
  if (to) stream_close(to);
  if (from) stream_close(from);
  int status;
  plat_kill_child(pid, 0);
  plat_wait_child(pid, &status);
  return FAIL;
}

// s_child(Program, Args, ToChild, FromChild, Handle).
static step start_child(frame* f, plat_child_life life) {
  child_ends e{given_descriptor(arg_cell(f, 5, 2)), -1, given_descriptor(arg_cell(f, 5, 3)), -1};
  bool in_made = e.child_in < 0, out_made = e.child_out < 0;
  size_t count = argument_count(arg_cell(f, 5, 0), arg_cell(f, 5, 1));
  // Nothing below raises until the argument vector is freed.
  const char** argv = argument_vector(arg_cell(f, 5, 0), arg_cell(f, 5, 1), count);
  if (!argv) return FAIL;
  if (!make_pipes(&e)) {
    std::free(argv);
    return FAIL;
  }
  long pid = spawn_on(&e, argv, in_made, out_made, life);
  std::free(argv);
  if (pid < 0) return FAIL;
  stream_object *to, *from;
  if (!make_streams(&e, &to, &from)) return abandon_child(pid, nullptr, nullptr);
  if ((to && !unify_stream_term(arg_cell(f, 5, 2), to)) ||
      (from && !unify_stream_term(arg_cell(f, 5, 3), from)) ||
      !unify_integer(arg_cell(f, 5, 4), static_cast<word>(pid)))
    return abandon_child(pid, to, from);
  return SUCCEED;
}

// A command started by a program may be meant to outlive it, as any command started with
// pipes does: when we end it reads the end of its input and its output has no reader, and
// what it does then is its own affair.
step bi_s_child_5(frame* f) {
  entry_check(f);
  return start_child(f, PLAT_CHILD_MAY_OUTLIVE_US);
}

step s_child_ending_with_us_5(frame* f) {
  entry_check(f);
  return start_child(f, PLAT_CHILD_ENDS_WITH_US);
}

// s_kill(Handle, Code): only a child of ours, killed and reaped; s_wait/3 later gives Code.
step bi_s_kill_2(frame* f) {
  entry_check(f);
  word pid = expect_integer(arg_cell(f, 2, 0));
  word code = expect_integer(arg_cell(f, 2, 1));
  if (!plat_kill_child(static_cast<long>(pid), static_cast<int>(code))) raise_error(ERR_TYPE);
  return SUCCEED;
}

// s_wait(Handle, Status, _): waits for a child of ours to end; fails for any other pid. An
// interrupt opens the interrupt dialogue, and the wait goes on when it returns; after an
// abort the child is still ours, to be waited for or killed.
step bi_s_wait_3(frame* f) {
  entry_check(f);
  word pid = expect_integer(arg_cell(f, 3, 0));
  int status;
  for (;;) {
    int r = plat_wait_child_interruptible(static_cast<long>(pid), &status, &interrupt_pending);
    if (r == 0) return FAIL;
    if (r == 1) break;
    if (interrupt_pending) interrupt_prompt(f);
  }
  return unify_integer(arg_cell(f, 3, 1), status) ? SUCCEED : FAIL;
}
