// The operating-system predicates other than child processes: commands and the shell, the
// environment, the process id and platform version, renaming and deleting files, ending the
// process, sleeping, the exit timer, rm_builtin/2 and winGetWinMainArgs/2.
#include <cstdlib>
#include <cstring>

#include "atom_table.h"
#include "builtin_table.h"
#include "errors.h"
#include "foreign.h"
#include "modules.h"
#include "os_args.h"
#include "plat_exit.h"
#include "plat_files.h"
#include "plat_process.h"
#include "platform.h"
#include "stream.h"
#include "stream_kinds.h"
#include "unify.h"

// ---- commands ------------------------------------------------------------------------------
constexpr size_t COMMAND_BYTES = 256;
constexpr size_t COMMAND_CODES = 254;  // the longest command written as a code list

// The text of a command: an atom of at most 254 bytes, or a list of at most 254 codes (each
// taken by its low byte) ending in []. Anything else raises error 9, whatever the file
// error switch; so does a zero byte, which would cut the command short.
static void command_text(const cell* arg, char* buf) {
  cell c = deref(*arg);
  if (is_atom(c)) {
    if (!atom_c_text(atom_of(c), buf, COMMAND_BYTES - 1)) raise_error(ERR_TYPE);
    return;
  }
  size_t n = 0;
  for (; is_list(c); c = deref(ptr_of(c)[1])) {
    cell code = deref(ptr_of(c)[0]);
    if (n == COMMAND_CODES || !is_int(code) || (int_of(code) & 0xFF) == 0) raise_error(ERR_TYPE);
    buf[n++] = static_cast<char>(int_of(code) & 0xFF);
  }
  if (!is_atom(c) || atom_of(c) != ATOM_NIL) raise_error(ERR_TYPE);
  buf[n] = '\0';
}

// A full-screen console is in line mode while the command runs; it is not repainted after.
static int run_command(const cell* arg) {
  char text[COMMAND_BYTES];
  command_text(arg, text);
  terminal_cooked_mode_hook();
  int status = plat_run_shell_command(text);
  terminal_program_mode_hook(0);
  return status;
}

// 127: the shell found no such command.
step bi_system_1(frame* f) {
  entry_check(f);
  return run_command(arg_cell(f, 1, 0)) == 127 ? FAIL : SUCCEED;
}

step bi_system_2(frame* f) {
  entry_check(f);
  int status = run_command(arg_cell(f, 2, 0));
  return unify_integer(arg_cell(f, 2, 1), status) ? SUCCEED : FAIL;
}

// The interactive shell named by $SHELL.
step bi_sh_0(frame* f) {
  entry_check(f);
  const char* shell = std::getenv("SHELL");
  if (!shell || !*shell) return FAIL;
  terminal_cooked_mode_hook();
  int status = plat_run_program(shell);
  terminal_program_mode_hook(1);
  return status == -1 ? FAIL : SUCCEED;
}

// ---- environment, identity, version --------------------------------------------------------
step bi_getenv_2(frame* f) {
  entry_check(f);
  char name[ATOM_TEXT_BYTES];
  if (!atom_c_text(expect_atom(arg_cell(f, 2, 0)), name, sizeof name)) return FAIL;
  const char* value = std::getenv(name);
  if (!value) return FAIL;
  word atom = intern_atom(f, value);  // may collect
  return unify_atom(arg_cell(f, 2, 1), atom) ? SUCCEED : FAIL;
}

step bi_s_pid_1(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 1, 0), static_cast<word>(plat_pid())) ? SUCCEED : FAIL;
}

constexpr word SYSTEM_VERSION = 650;

// The 32-bit programs answer as Win32 on i386, the wide-cell ones as Win64 on x64.
step bi_s_version_4(frame* f) {
  entry_check(f);
#if ORVEL_WIDE_CELLS
  word os = intern_atom(f, "Win64");  // may collect
  word cpu = intern_atom(f, "x64");   // may collect
#else
  word os = ATOM_WIN32, cpu = ATOM_I386;
#endif
  bool ok = unify_integer(arg_cell(f, 4, 0), SYSTEM_VERSION) && unify_atom(arg_cell(f, 4, 1), os) &&
            unify_atom(arg_cell(f, 4, 2), ATOM_JAPAN) && unify_atom(arg_cell(f, 4, 3), cpu);
  return ok ? SUCCEED : FAIL;
}

// ---- files ---------------------------------------------------------------------------------
// rename(Old, New): New [] deletes Old; a rename never replaces an existing New. Its errors
// follow the file error switch: 9 for a non-atom, 3 when the system refuses (also for a name
// too long for a path or holding a zero byte).
step bi_rename_2(frame* f) {
  entry_check(f);
  cell from = deref(*arg_cell(f, 2, 0));
  cell to = deref(*arg_cell(f, 2, 1));
  if (!is_atom(from) || !is_atom(to)) return file_failure(ERR_TYPE);
  char old_path[PATH_TEXT_BYTES];
  char new_path[PATH_TEXT_BYTES];
  bool done;
  if (!atom_c_text(atom_of(from), old_path, sizeof old_path))
    done = false;
  else if (atom_of(to) == ATOM_NIL)
    done = plat_delete_file(old_path);
  else
    done = atom_c_text(atom_of(to), new_path, sizeof new_path) &&
           plat_rename_no_replace(old_path, new_path);
  return done ? SUCCEED : file_failure(ERR_OUTPUT);
}

// ---- ending the process, sleeping, the exit timer ------------------------------------------
// An exit status outside 0-255 would be cut to its low byte and could read as success.
static int exit_status(word code) { return code >= 0 && code <= 255 ? static_cast<int>(code) : 255; }

step (*halt_body_hook)(frame* f) = nullptr;

// What the program wrote to its files and its log is still partly in the streams' buffers:
// the streams are closed (a save under way is abandoned, as its close does) before the
// process ends. Closing never raises.
[[noreturn]] static void end_process(int status) {
  close_all_streams();
  close_log();
  plat_exit(status);
}

step bi_halt_0(frame* f) {
  if (halt_body_hook) return halt_body_hook(f);
  entry_check(f);
  end_process(0);
}

step bi_halt_1(frame* f) {
  entry_check(f);
  word code = expect_integer(arg_cell(f, 1, 0));
  end_process(exit_status(code));
}

step bi_s_sleep_1(frame* f) {
  entry_check(f);
  plat_sleep_ms(static_cast<long>(evaluated_integer(arg_cell(f, 1, 0))));
  return SUCCEED;
}

// The timer's exit code is -1, which the process status gives as 255. A delay below one
// millisecond cannot be set.
step bi_set_exit_timer_1(frame* f) {
  entry_check(f);
  word ms = evaluated_integer(arg_cell(f, 1, 0));
  if (ms < 1) return FAIL;
  return plat_start_exit_timer(static_cast<long>(ms), exit_status(-1)) ? SUCCEED : FAIL;
}

// ---- rm_builtin/2, winGetWinMainArgs/2 -----------------------------------------------------
constexpr word MAX_ARITY = 255;

// Name/Arity becomes a predicate that always fails, and so does the kernel table's first
// row of that name and arity, so byte code calling the row fails too.
step bi_rm_builtin_2(frame* f) {
  entry_check(f);
  word atom = expect_atom(arg_cell(f, 2, 0));
  word arity = evaluated_integer(arg_cell(f, 2, 1));
  char name[ATOM_TEXT_BYTES];
  if (!atom_c_text(atom, name, sizeof name)) return FAIL;
  if (arity < 0 || arity > MAX_ARITY) return FAIL;
  register_predicate(f, name, static_cast<unsigned>(arity), bi_fail_0);  // may collect
  for (builtin_row* r = builtin_table; r->name; r++) {
    if (r->arity == arity && std::strcmp(r->name, name) == 0) {
      r->entry = bi_fail_0;
      break;
    }
  }
  return SUCCEED;
}

// The instance handles a GUI build's WinMain receives; none here.
step bi_winGetWinMainArgs_2(frame* f) {
  entry_check(f);
  return unify_integer(arg_cell(f, 2, 0), 0) && unify_integer(arg_cell(f, 2, 1), 0) ? SUCCEED
                                                                                      : FAIL;
}
