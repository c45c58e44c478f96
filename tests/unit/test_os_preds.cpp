// Commands through the shell, the environment, identity and version, rename and delete,
// halt/1, sleeping, the exit timer with its exit hooks, rm_builtin/2, winGetWinMainArgs/2.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "os_test_support.h"
#include "plat_exit.h"
#include "plat_process.h"
#include "platform.h"
#include "proc_table.h"
#include "test_folder.h"

namespace {

using OsPredTest = OsTest;

// system/2 binds the shell's exit status in every case, while system/1 succeeds for any status
// except 127, the status the shell gives for a command it cannot find. Stderr is sent to /dev/null
// only to keep the test output quiet.
TEST_F(OsPredTest, SystemStatusesAndUnknownCommands) {
  cell* status = new_var();
  EXPECT_EQ(call(bi_system_2, {atom("exit 3"), status}), SUCCEED);
  EXPECT_EQ(int_value(status), 3);
  EXPECT_EQ(call(bi_system_1, {atom("exit 3")}), SUCCEED) << "only 127 fails";
  EXPECT_EQ(call(bi_system_1, {atom("orvel_no_such_command_here 2>/dev/null")}), FAIL);
  cell* s127 = new_var();
  EXPECT_EQ(call(bi_system_2, {atom("orvel_no_such_command_here 2>/dev/null"), s127}), SUCCEED);
  EXPECT_EQ(int_value(s127), 127) << "system/2 gives the status in every case";
  // Status is already bound here, so the 0 from "exit 0" has to unify with 1, and the call fails
  // rather than raising an error.
  EXPECT_EQ(call(bi_system_2, {atom("exit 0"), new_int(1)}), FAIL) << "Status must unify";
  cell* killed = new_var();
  // "$$" expands to the shell's own pid, so the shell kills itself with SIGKILL. The expected
  // value follows the shell convention of 128 plus the signal number: 128 + 9 = 137.
  EXPECT_EQ(call(bi_system_2, {atom("kill -9 $$"), killed}), SUCCEED);
  EXPECT_EQ(int_value(killed), 128 + 9) << "a shell ended by a signal";
}

// The command may be an atom or a code list. The pipe and the redirection only work because the
// text is run through a shell.
TEST_F(OsPredTest, AShellPipeAndACodeListCommandRun) {
  std::string out = path("out");
  EXPECT_EQ(call(bi_system_1, {atom("echo hello | tr a-z A-Z > " + out)}), SUCCEED);
  // tr upper-cases the echoed word, and echo's trailing newline is kept.
  EXPECT_EQ(file_bytes(out), "HELLO\n");
  EXPECT_EQ(call(bi_system_1, {codes("echo list > " + out)}), SUCCEED);
  EXPECT_EQ(file_bytes(out), "list\n");
}

// 254 bytes is the longest command accepted, whether as an atom or as codes; one byte more is a
// type error.
TEST_F(OsPredTest, CommandLengthLimitAndBadCommands) {
  // ':' ignores its arguments: the padding only makes the text long.
  std::string longest = ": " + std::string(252, 'x');
  // Checks the arithmetic: 2 bytes for ": " plus 252 bytes of padding.
  ASSERT_EQ(longest.size(), 254u);
  EXPECT_EQ(call(bi_system_1, {atom(longest)}), SUCCEED);
  EXPECT_EQ(call(bi_system_1, {codes(longest)}), SUCCEED);
  // The switch is set to show that these type errors are not turned into failures, unlike rename's
  // errors further down.
  file_error_switch = 1;  // these errors are raised whatever the switch
  struct {
    const char* what;
    cell* command;
  } bad[] = {
      {"255-byte atom", atom(longest + "x")},
      {"255 codes", codes(longest + "x")},
      {"integer", new_int(3)},
      {"open list", new_list({new_int('l'), new_int('s')}, new_var())},
      {"non-code element", new_list({atom("ls")})},
      {"zero byte", codes(std::string("true\0rm", 7))},
      {"unbound", new_var()},
  };
  // Each bad command goes to both arities, so the test shows that system/1 and system/2 check
  // their input alike. The cases are text that is too long, a command that is not text, a list
  // with an unbound tail, a list with a non-code element, an embedded zero byte, and an unbound
  // command.
  for (const auto& b : bad) {
    EXPECT_EQ(error_of(bi_system_1, {b.command}), ERR_TYPE) << b.what;
    EXPECT_EQ(error_of(bi_system_2, {b.command, new_var()}), ERR_TYPE) << b.what;
  }
}

// getenv/2 binds the variable's text or fails when it is unset. setenv and unsetenv set up both
// cases in this process before the calls.
TEST_F(OsPredTest, GetenvPidVersionAndWinMainArgs) {
  setenv("ORVEL_OS_TEST_VAR", "some value", 1);
  unsetenv("ORVEL_OS_TEST_UNSET");
  cell* value = new_var();
  EXPECT_EQ(call(bi_getenv_2, {atom("ORVEL_OS_TEST_VAR"), value}), SUCCEED);
  EXPECT_EQ(atom_value(value), "some value");
  EXPECT_EQ(call(bi_getenv_2, {atom("ORVEL_OS_TEST_UNSET"), new_var()}), FAIL);
  file_error_switch = 1;
  // A name that is not text stays a type error even with the switch set.
  EXPECT_EQ(error_of(bi_getenv_2, {new_int(1), new_var()}), ERR_TYPE) << "whatever the switch";

  cell* pid = new_var();
  EXPECT_EQ(call(bi_s_pid_1, {pid}), SUCCEED);
  EXPECT_EQ(int_value(pid), static_cast<word>(getpid()));

  cell *v = new_var(), *os = new_var(), *country = new_var(), *cpu = new_var();
  EXPECT_EQ(call(bi_s_version_4, {v, os, country, cpu}), SUCCEED);
  // s_version/4 reports fixed values. The OS and CPU atoms follow the size of word: a 4-byte word
  // gives Win32/i386 and an 8-byte word gives Win64/x64.
  EXPECT_EQ(int_value(v), 650);
  EXPECT_EQ(atom_value(country), "JAPAN");
  if (sizeof(word) == 4) {
    EXPECT_EQ(atom_value(os), "Win32");
    EXPECT_EQ(atom_value(cpu), "i386");
  } else {
    EXPECT_EQ(atom_value(os), "Win64");
    EXPECT_EQ(atom_value(cpu), "x64");
  }
  // With the first argument bound to a different version number, the call fails by unification.
  EXPECT_EQ(call(bi_s_version_4, {new_int(651), new_var(), new_var(), new_var()}), FAIL);

  cell *instance = new_var(), *previous = new_var();
  // winGetWinMainArgs/2 binds both the instance and the previous-instance values to 0.
  EXPECT_EQ(call(bi_winGetWinMainArgs_2, {instance, previous}), SUCCEED);
  EXPECT_EQ(int_value(instance), 0);
  EXPECT_EQ(int_value(previous), 0);
}

// rename/2 refuses to overwrite an existing target: it raises an output error and leaves both
// files as they were. A target of [] deletes the source instead.
TEST_F(OsPredTest, RenameNeverReplacesAndDeletesWithNil) {
  std::string a = path("a"), b = path("b"), c = path("c");
  std::ofstream(a) << "A";
  std::ofstream(b) << "B";
  EXPECT_EQ(error_of(bi_rename_2, {atom(a), atom(b)}), ERR_OUTPUT);
  EXPECT_EQ(file_bytes(b), "B") << "the existing file keeps its data";
  EXPECT_EQ(file_bytes(a), "A");
  EXPECT_EQ(call(bi_rename_2, {atom(a), atom(c)}), SUCCEED);
  EXPECT_EQ(file_bytes(c), "A");
  EXPECT_FALSE(std::filesystem::exists(a));
  EXPECT_EQ(call(bi_rename_2, {atom(c), new_atom(ATOM_NIL)}), SUCCEED);
  EXPECT_FALSE(std::filesystem::exists(c)) << "[] deletes";

  // A missing source raises an output error both for a rename and for a delete. A non-atom source
  // or an unbound target is a type error.
  EXPECT_EQ(error_of(bi_rename_2, {atom(path("missing")), atom(path("g"))}), ERR_OUTPUT);
  EXPECT_EQ(error_of(bi_rename_2, {atom(path("missing")), new_atom(ATOM_NIL)}), ERR_OUTPUT);
  EXPECT_EQ(error_of(bi_rename_2, {new_int(1), atom(b)}), ERR_TYPE);
  EXPECT_EQ(error_of(bi_rename_2, {atom(b), new_var()}), ERR_TYPE);
  file_error_switch = 1;  // rename's errors become failures under nofileerrors
  EXPECT_EQ(call(bi_rename_2, {atom(path("missing")), atom(path("g"))}), FAIL);
  // Under the switch even the type error becomes a failure, unlike system/1 and getenv/2 above,
  // and b still holds its data.
  EXPECT_EQ(call(bi_rename_2, {new_int(1), atom(b)}), FAIL);
  EXPECT_EQ(file_bytes(b), "B");
}

// The sleep argument is evaluated as an arithmetic expression, so an atom raises a not-evaluable
// error rather than a type error.
TEST_F(OsPredTest, SleepAndTimerArguments) {
  EXPECT_EQ(call(bi_s_sleep_1, {new_int(1)}), SUCCEED);
  EXPECT_EQ(error_of(bi_s_sleep_1, {atom("a")}), ERR_NOT_EVALUABLE);
  // set_exit_timer/1 fails for a period that is not above zero, checked here at 0 and at -5.
  EXPECT_EQ(call(bi_set_exit_timer_1, {new_int(0)}), FAIL) << "no timer of 0 ms";
  EXPECT_EQ(call(bi_set_exit_timer_1, {new_int(-5)}), FAIL);
  EXPECT_EQ(error_of(bi_set_exit_timer_1, {atom("a")}), ERR_NOT_EVALUABLE);
}

// rm_builtin/2 makes the name/arity behave as fail/0. When the name has a kernel row, the row's
// entry is overwritten as well.
TEST_F(OsPredTest, RmBuiltinMakesThePredicateAndTheRowFail) {
  builtin_row* row = &kernel_builtin_rows[ROW_bi_s_pid_1_268];
  // The original entry is saved so that it can be put back after the checks.
  pred_fn saved = row->entry;
  EXPECT_EQ(call(bi_rm_builtin_2, {atom("s_pid"), new_int(1)}), SUCCEED);
  EXPECT_EQ(row->entry, bi_fail_0) << "byte code calling the row fails too";
  EXPECT_EQ(find_predicate(intern_atom(nullptr, "s_pid"), 1, nullptr),
            reinterpret_cast<void*>(bi_fail_0));
  row->entry = saved;  // the table is shared by every test
  // A name with no kernel row still gets a predicate defined as fail/0.
  EXPECT_EQ(call(bi_rm_builtin_2, {atom("orvel_no_row"), new_int(2)}), SUCCEED)
      << "a name without a row is only defined";
  EXPECT_EQ(find_predicate(intern_atom(nullptr, "orvel_no_row"), 2, nullptr),
            reinterpret_cast<void*>(bi_fail_0));
  // A negative arity fails, and a non-atom name raises a type error.
  EXPECT_EQ(call(bi_rm_builtin_2, {atom("x"), new_int(-1)}), FAIL);
  EXPECT_EQ(error_of(bi_rm_builtin_2, {new_int(1), new_int(1)}), ERR_TYPE);
}

// ---- ending the process ------------------------------------------------------------------
void say_restored() { plat_write_stderr("terminal restored\n", 18); }

// Each EXPECT_EXIT runs its statement in a child process, so halting does not end the test runner.
// The stderr line written by the registered hook shows that halt/1 ran the exit hooks before
// exiting with 3.
TEST_F(OsPredTest, HaltExitsWithItsCodeAfterTheExitHooks) {
  EXPECT_EXIT(
      {
        plat_add_exit_hook(say_restored);
        call(bi_halt_1, {new_int(3)});
      },
      ::testing::ExitedWithCode(3), "terminal restored");
  // Codes outside 0..255, such as 300 and -1, come out as 255. If 300 were simply truncated to a
  // byte it would read as 44.
  EXPECT_EXIT(call(bi_halt_1, {new_int(300)}), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(call(bi_halt_1, {new_int(-1)}), ::testing::ExitedWithCode(255), "")
      << "a failure never reads as success";
  file_error_switch = 1;
  // A non-integer code is a type error raised before any exit, so this check can run in the test
  // process itself.
  EXPECT_EQ(error_of(bi_halt_1, {atom("a")}), ERR_TYPE);
}

// The timer must fire after 200 ms while the code spins, run the exit hooks, and end the process
// with 255.
TEST_F(OsPredTest, ExitTimerEndsABusyProcessWith255AfterRestoring) {
  EXPECT_EXIT(
      {
        plat_add_exit_hook(say_restored);
        call(bi_set_exit_timer_1, {new_int(200)});
        // A loop that never ends on its own (repeat, fail), bounded here: after two seconds
        // without the timer the process ends with 0 and the test fails.
        uint64_t give_up = plat_now_ns() + 2000000000ull;
        while (plat_now_ns() < give_up) {
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(255), "terminal restored");
}

// The child ends with 0 only if the sleep of -1 returns and std::_Exit(0) is reached within the
// 5000 ms watchdog period.
TEST_F(OsPredTest, ANegativeSleepReturnsAtOnce) {
  // A sleep that never returned would leave the watchdog timer to end the child with 255.
  EXPECT_EXIT(
      {
        plat_start_exit_timer(5000, 255);
        call(bi_s_sleep_1, {new_int(-1)});
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
