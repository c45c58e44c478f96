// Child processes on pipes or given streams, their argument vectors, readiness of a child's
// output, and s_kill/s_wait on the table of our children. Every wait here is bounded: reads
// happen only once bytes are ready, and a watchdog kills a child that outlives its test.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <iterator>
#include <string>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include "interpreter.h"
#include "interrupt.h"
#include "os_test_support.h"
#include "plat_process.h"
#include "platform.h"
#include "stream_kinds.h"

namespace {

constexpr uint64_t WAIT_NS = 10000000000ull;  // 10 s: only a broken test waits this long

// Waits until at least n bytes can be read from s without waiting.
bool wait_ready(stream_object* s, long n) {
  uint64_t give_up = plat_now_ns() + WAIT_NS;
  while (stream_bytes_ready(s) < n) {
    if (plat_now_ns() > give_up) return false;
    plat_sleep_ms(2);
  }
  return true;
}

// The state letter of a process in /proc ('Z' a zombie), 0 once it is gone.
char process_state(long pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool wait_state(long pid, char state) {
  uint64_t give_up = plat_now_ns() + WAIT_NS;
  while (process_state(pid) != state) {
    if (plat_now_ns() > give_up) return false;
    plat_sleep_ms(2);
  }
  return true;
}

// Kills the child if the test has not let it go within the bound, so that a blocking wait
// in a broken test ends.
class Watchdog {
 public:
  explicit Watchdog(long pid) : thread_([this, pid] {
    uint64_t give_up = plat_now_ns() + WAIT_NS;
    while (!done_ && plat_now_ns() < give_up) plat_sleep_ms(5);
    if (!done_) ::kill(static_cast<pid_t>(pid), SIGKILL);
  }) {}
  ~Watchdog() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

class ChildTest : public OsTest {
 protected:
  // s_child(Program, Args, W, R, H) with W and R unbound; asserts success.
  long start(const std::string& program, std::initializer_list<const char*> args) {
    cell* list = new_atom(ATOM_NIL);
    for (auto it = std::rbegin(args); it != std::rend(args); ++it) list = new_list({atom(*it)}, list);
    to_ = new_var();
    from_ = new_var();
    cell* handle = new_var();
    EXPECT_EQ(call(bi_s_child_5, {atom(program), list, to_, from_, handle}), SUCCEED);
    return is_int(deref(*handle)) ? static_cast<long>(int_value(handle)) : -1;
  }
  stream_object* to() { return stream_of(deref(*to_)); }
  stream_object* from() { return stream_of(deref(*from_)); }
  // The codes read up to the line end (excluded); call only when the line is ready.
  std::string read_line(stream_object* s) {
    std::string line;
    for (int c; (c = get_char_code(nullptr, s)) != NEWLINE_CODE && c != EOF_CODE;)
      line.push_back(static_cast<char>(c));
    return line;
  }
  // Closes both streams, so the child sees the end of its input, and waits for its status.
  int finish(long pid) {
    Watchdog w(pid);
    stream_close(to());
    stream_close(from());
    cell* status = new_var();
    EXPECT_EQ(call(bi_s_wait_3, {new_int(static_cast<word>(pid)), status, new_var()}), SUCCEED);
    return static_cast<int>(int_value(status));
  }
  cell* to_ = nullptr;
  cell* from_ = nullptr;
};

TEST_F(ChildTest, CatEchoesATermAtOnceAndReadinessCountsTheBuffer) {
  long pid = start("/bin/cat", {});
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(is_stream(deref(*to_)) && is_stream(deref(*from_)));
  EXPECT_EQ(to()->kind, STREAM_PIPE_OUTPUT);
  EXPECT_EQ(from()->kind, STREAM_PIPE_INPUT);
  EXPECT_EQ(stream_bytes_ready(from()), 0) << "nothing is ready before the child answers";

  put_line(to(), "foo(bar, [1, 2])."); // no flush: pipe output is unbuffered
  ASSERT_TRUE(wait_ready(from(), 18));
  EXPECT_EQ(read_line(from()), "foo(bar, [1, 2]).");
  EXPECT_EQ(stream_bytes_ready(from()), 0);

  // Two replies arrive together; reading the first takes both into the stream's buffer,
  // and the second must still count as ready though the pipe is empty.
  put_format(to(), "a.\nb.\n");
  ASSERT_TRUE(wait_ready(from(), 6));
  EXPECT_EQ(read_line(from()), "a.");
  EXPECT_EQ(plat_bytes_waiting(stream_descriptor(from())), 0) << "the pipe was emptied";
  EXPECT_EQ(stream_bytes_ready(from()), 3);
  EXPECT_EQ(read_line(from()), "b.");
  EXPECT_EQ(finish(pid), 0);
}

// Each element is one argument as it is: texts that a command-line split would take apart,
// unquote or merge with their neighbours arrive unchanged, and '' is an empty argument.
TEST_F(ChildTest, EachElementIsOneArgumentAsItIs) {
  std::initializer_list<const char*> args = {"a", "\"b c\"", "d\\\"e", "\"\"", "f\\\\\"g h\"",
                                             "x\\y", "\"q\"\"r\"", ""};
  // Found in the running program's folder, not on PATH.
  long pid = start("orvel_argprint", args);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_ready(from(), 1));
  Watchdog w(pid);
  std::string all, expected = "[orvel_argprint]";
  for (const char* a : args) expected += std::string("[") + a + "]";
  for (int c; (c = get_char_code(nullptr, from())) != EOF_CODE;) all.push_back(static_cast<char>(c));
  EXPECT_EQ(all, expected + char(NEWLINE_CODE));
}

// A program run by argument vector: the arguments arrive as given (no shell reads them), its
// input can be /dev/null, its output can go to our standard error, and a missing program is
// status 127.
TEST(RunArgv, ArgumentsPassUnchangedAndOutputCanBeKeptOffStandardOutput) {
  const char* exact[] = {"sh", "-c", "[ \"$0\" = \"$1\" ] && [ ${#0} = 11 ]", "my $x's;`q`",
                         "my $x's;`q`", nullptr};
  EXPECT_EQ(plat_run_argv(exact, PLAT_INPUT_NULL, PLAT_OUTPUT_INHERIT), 0);
  const char* reads[] = {"sh", "-c", "read x; exit $?", nullptr};
  EXPECT_NE(plat_run_argv(reads, PLAT_INPUT_NULL, PLAT_OUTPUT_INHERIT), 0)
      << "input from /dev/null ends at once";
  const char* status[] = {"sh", "-c", "exit 5", nullptr};
  EXPECT_EQ(plat_run_argv(status, PLAT_INPUT_NULL, PLAT_OUTPUT_INHERIT), 5);
  const char* missing[] = {"no-such-program-here", nullptr};
  EXPECT_EQ(plat_run_argv(missing, PLAT_INPUT_NULL, PLAT_OUTPUT_INHERIT), 127);

  // Standard output and error each to a file of their own while the child runs.
  char out_name[] = "/tmp/run_argv_outXXXXXX", err_name[] = "/tmp/run_argv_errXXXXXX";
  int out = mkstemp(out_name), err = mkstemp(err_name);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  int saved_out = dup(1), saved_err = dup(2);
  dup2(out, 1);
  dup2(err, 2);
  const char* talk[] = {"sh", "-c", "echo to-out; echo to-err >&2", nullptr};
  int rc = plat_run_argv(talk, PLAT_INPUT_NULL, PLAT_OUTPUT_TO_STDERR);
  dup2(saved_out, 1);
  dup2(saved_err, 2);
  close(saved_out);
  close(saved_err);
  close(out);
  close(err);
  EXPECT_EQ(rc, 0);
  std::ifstream o(out_name), e(err_name);
  std::string out_text((std::istreambuf_iterator<char>(o)), {});
  std::string err_text((std::istreambuf_iterator<char>(e)), {});
  EXPECT_EQ(out_text, "");
  EXPECT_EQ(err_text, "to-out\nto-err\n");
  unlink(out_name);
  unlink(err_name);
}

TEST_F(ChildTest, GivenStreamsBecomeTheChildsInputAndOutput) {
  std::string in_path = path("in"), out_path = path("out");
  std::ofstream(in_path) << "from a file\n";
  stream_object* in = open_input_file(intern_atom(nullptr, "in"), in_path.c_str());
  stream_object* out = open_output_file(intern_atom(nullptr, "out"), out_path.c_str());
  ASSERT_TRUE(in && out);
  put_format(out, "first ");  // buffered: must reach the file before the child writes
  cell* handle = new_var();
  ASSERT_EQ(call(bi_s_child_5, {atom("/bin/cat"), new_atom(ATOM_NIL), new_cell(stream_cell(in)),
                                new_cell(stream_cell(out)), handle}),
            SUCCEED);
  long pid = static_cast<long>(int_value(handle));
  Watchdog w(pid);
  cell* status = new_var();
  EXPECT_EQ(call(bi_s_wait_3, {handle, status, new_var()}), SUCCEED);
  EXPECT_EQ(int_value(status), 0);
  stream_close(in);
  stream_close(out);
  std::ifstream f(out_path);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(f)), {}), "first from a file\n");
}

TEST_F(ChildTest, BadArgumentsRaise9AndLeaveStandardDescriptorsAlone) {
  struct stat in_before, out_before, in_after, out_after;
  fstat(0, &in_before);
  fstat(1, &out_before);
  file_error_switch = 1;  // error 9 whatever the switch
  make_startup_streams();
  struct {
    const char* what;
    cell *program, *args, *to, *from;
  } bad[] = {
      {"open argument list", atom("/bin/cat"), new_list({atom("a")}, new_var()), new_var(), new_var()},
      {"integer argument", atom("/bin/cat"), new_list({new_int(1)}), new_var(), new_var()},
      {"program not an atom", new_int(1), new_atom(ATOM_NIL), new_var(), new_var()},
      {"ToChild an atom", atom("/bin/cat"), new_atom(ATOM_NIL), atom("a"), new_var()},
      {"FromChild an integer", atom("/bin/cat"), new_atom(ATOM_NIL), new_var(), new_int(3)},
      {"stream without a descriptor", atom("/bin/cat"), new_atom(ATOM_NIL),
       new_cell(stream_cell(string_stream)), new_var()},
  };
  for (const auto& b : bad)
    EXPECT_EQ(error_of(bi_s_child_5, {b.program, b.args, b.to, b.from, new_var()}), ERR_TYPE)
        << b.what;
  fstat(0, &in_after);
  fstat(1, &out_after);
  EXPECT_EQ(in_before.st_ino, in_after.st_ino);
  EXPECT_EQ(out_before.st_ino, out_after.st_ino);
  EXPECT_EQ(call(bi_s_child_5, {atom("orvel_no_such_program"), new_atom(ATOM_NIL), new_var(),
                                new_var(), new_var()}),
            FAIL);
}

TEST_F(ChildTest, KillReapsAndKeepsTheCodeForWait) {
  long pid = start("/bin/cat", {});
  ASSERT_GT(pid, 0);
  cell* h = new_int(static_cast<word>(pid));
  EXPECT_EQ(call(bi_s_kill_2, {h, new_int(7)}), SUCCEED);
  EXPECT_EQ(process_state(pid), 0) << "killed and reaped: no zombie";
  cell* status = new_var();
  EXPECT_EQ(call(bi_s_wait_3, {h, status, new_var()}), SUCCEED);
  EXPECT_EQ(int_value(status), 7);
  EXPECT_EQ(call(bi_s_wait_3, {h, new_var(), new_var()}), FAIL) << "waited for once";
  EXPECT_EQ(error_of(bi_s_kill_2, {h, new_int(0)}), ERR_TYPE) << "no longer our child";
  stream_close(to());
  stream_close(from());

  EXPECT_EQ(error_of(bi_s_kill_2, {new_int(1), new_int(0)}), ERR_TYPE) << "not our child";
  EXPECT_EQ(error_of(bi_s_kill_2, {atom("a"), new_int(0)}), ERR_TYPE);
  EXPECT_EQ(error_of(bi_s_kill_2, {new_int(1), atom("a")}), ERR_TYPE);
  EXPECT_EQ(error_of(bi_s_wait_3, {atom("a"), new_var(), new_var()}), ERR_TYPE);
  EXPECT_EQ(call(bi_s_wait_3, {new_int(1), new_var(), new_var()}), FAIL);
}

TEST_F(ChildTest, AChildThatEndsAloneIsReapedAndKeepsItsStatus) {
  long pid = start("/bin/sh", {"-c", "exit 5"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_state(pid, 'Z'));
  plat_reap_children();  // every start does this too
  EXPECT_EQ(process_state(pid), 0) << "no zombie left";
  EXPECT_EQ(call(bi_s_kill_2, {new_int(static_cast<word>(pid)), new_int(9)}), SUCCEED)
      << "still our child until waited for";
  cell* status = new_var();
  EXPECT_EQ(call(bi_s_wait_3, {new_int(static_cast<word>(pid)), status, new_var()}), SUCCEED);
  EXPECT_EQ(int_value(status), 5) << "the code it ended with, not the kill's";
  stream_close(to());
  stream_close(from());
}

// A reader that polls for bytes must reach the end: once the child has gone and its last
// bytes are read, the pipe counts 1 byte, and the read gives the end at once.
TEST_F(ChildTest, APipeWhoseWriterHasGoneCountsOneByteForItsEnd) {
  long pid = start("/bin/sh", {"-c", "printf ab"});
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(wait_state(pid, 'Z'));
  EXPECT_EQ(stream_bytes_ready(from()), 2) << "the bytes left, not the end";
  EXPECT_EQ(get_char_code(nullptr, from()), 'a');
  EXPECT_EQ(stream_bytes_ready(from()), 1) << "one byte buffered";
  EXPECT_EQ(get_char_code(nullptr, from()), 'b');
  EXPECT_EQ(stream_bytes_ready(from()), 1) << "nothing left, the writer gone";
  cell* n = new_var();
  EXPECT_EQ(call(bi_s_can_read_2, {from_, n}), SUCCEED);
  EXPECT_EQ(int_value(n), 1);
  EXPECT_EQ(call(bi_s_can_read_1, {from_}), SUCCEED);
  EXPECT_EQ(get_char_code(nullptr, from()), EOF_CODE);
  EXPECT_EQ(stream_bytes_ready(from()), 1) << "and it stays at the end";
  EXPECT_EQ(finish(pid), 0);
}

TEST_F(ChildTest, ChildrenRunInTheirOwnSession) {
  long pid = start("/bin/cat", {});
  ASSERT_GT(pid, 0);
  EXPECT_EQ(getsid(static_cast<pid_t>(pid)), static_cast<pid_t>(pid));
  EXPECT_EQ(finish(pid), 0);
}

// ---- waits that an interrupt reaches ----------------------------------------------------
// A wait on a pipe or a child that is found with the interrupt flag set runs the interrupt
// dialogue (here a stand-in for it): when the dialogue returns the wait goes on, when it is
// left by an abort the pipe is broken for good. The flag is set before each wait begins, so
// no signal is needed.

// Runs rescue once if the test has not let it go within the bound, so that a wait that
// does not answer the flag ends (and the test fails instead of hanging).
class Rescue {
 public:
  explicit Rescue(std::function<void()> rescue) : thread_([this, rescue] {
    uint64_t give_up = plat_now_ns() + WAIT_NS;
    while (!done_ && plat_now_ns() < give_up) plat_sleep_ms(5);
    if (!done_) rescue();
  }) {}
  ~Rescue() {
    done_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> done_{false};
  std::thread thread_;
};

// The pipe's read end, read to its end or until nothing more is waiting.
std::string drain(int fd, bool to_end) {
  std::string got;
  char buf[65536];
  while (to_end || plat_bytes_waiting(fd) > 0) {
    long n = plat_read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

// A text longer than any pipe holds, no two stretches of it alike.
std::string long_text() {
  std::string text;
  for (int i = 0; text.size() < 200000; i++) text += std::to_string(i) + ",";
  return text;
}

// What the stand-in dialogues count and act on.
int dialogues;
int peer_fd = -1;     // the test's end of the pipe
long peer_pid = -1;   // the child waited for
std::string drained;  // what the peer has read

class WaitTest : public ChildTest {
 protected:
  void SetUp() override {
    ChildTest::SetUp();
    saved_dialogue_ = interrupt_dialogue_hook;
    dialogues = 0;
  }
  void TearDown() override {
    interrupt_dialogue_hook = saved_dialogue_;
    interrupt_pending = 0;
    for (int fd : fds_)
      if (fd >= 0) plat_close(fd);
    ChildTest::TearDown();
  }
  // A pipe with one end a stream of ours; the other end is the test's.
  stream_object* pipe_stream(bool output) {
    EXPECT_TRUE(plat_pipe(fds_));
    stream_object* s = output ? new_pipe_output_stream(fds_[1]) : new_pipe_input_stream(fds_[0]);
    fds_[output ? 1 : 0] = -1;  // the stream's now
    return s;
  }
  int other_end() const { return fds_[0] >= 0 ? fds_[0] : fds_[1]; }
  // Writes the text as a request is written: collected, then sent.
  static void send(stream_object* s, const std::string& text) {
    hold_pipe_output(s);
    for (char c : text) put_char_checked(static_cast<unsigned char>(c), s);
    ASSERT_TRUE(release_pipe_output(s, true));
  }

  void (*saved_dialogue_)(frame*) = nullptr;
  int fds_[2] = {-1, -1};
};

// Answered c after the peer has done its part: the wait then has something to take.
void write_then_continue(frame*) {
  dialogues++;
  interrupt_pending = 0;
  plat_write_all(peer_fd, "x", 1);
}
// Answered c after the peer took what the pipe held; the flag is set again, so that the
// next time the pipe is full this dialogue runs again.
void drain_into_text(frame*) {
  dialogues++;
  drained += drain(peer_fd, false);
  interrupt_pending = 1;
}
void answer_abort(frame* f) {
  dialogues++;
  interrupt_abort(f);
}

TEST_F(WaitTest, AReadThatWaitsRunsTheDialogueAndGoesOnWaiting) {
  stream_object* s = pipe_stream(false);
  peer_fd = other_end();
  Rescue r([] { plat_write_all(peer_fd, "r", 1); });
  interrupt_dialogue_hook = write_then_continue;
  interrupt_pending = 1;
  EXPECT_EQ(get_char_code(nullptr, s), 'x');
  EXPECT_EQ(dialogues, 1);
  EXPECT_EQ(interrupt_pending, 0);
  EXPECT_EQ(stream_close(s), 0);
}

// Bytes already waiting are read first: the interrupt is left for the next poll.
TEST_F(WaitTest, BytesWaitingAreReadWithoutTheDialogue) {
  stream_object* s = pipe_stream(false);
  plat_write_all(other_end(), "ab", 2);
  interrupt_dialogue_hook = answer_abort;
  interrupt_pending = 1;
  EXPECT_EQ(get_char_code(nullptr, s), 'a');
  EXPECT_EQ(get_char_code(nullptr, s), 'b');
  EXPECT_EQ(dialogues, 0);
  EXPECT_EQ(interrupt_pending, 1);
  EXPECT_EQ(stream_close(s), 0);
}

// After an abort the reader may have taken part of a term: what comes later is never read
// as a whole one. The stream still closes.
TEST_F(WaitTest, AnAbortedReadBreaksThePipe) {
  stream_object* s = pipe_stream(false);
  peer_fd = other_end();
  Rescue r([] { plat_write_all(peer_fd, "r", 1); });
  interrupt_dialogue_hook = answer_abort;
  interrupt_pending = 1;
  EXPECT_EQ(code_of([&] { get_char_code(nullptr, s); }), JMP_ABORT);
  EXPECT_EQ(dialogues, 1);
  plat_write_all(other_end(), "rest.\n", 6);
  EXPECT_EQ(code_of([&] { get_char_code(nullptr, s); }), ERR_INPUT);
  EXPECT_EQ(code_of([&] { get_char_code(nullptr, s); }), ERR_INPUT) << "for good";
  EXPECT_EQ(stream_close(s), 0);
}

// Each time the pipe is full the dialogue runs; the peer reads, and every byte arrives once,
// in order, however the writes were cut.
TEST_F(WaitTest, AWriteThatWaitsRunsTheDialogueAndGoesOnWriting) {
  stream_object* s = pipe_stream(true);
  peer_fd = other_end();
  Rescue r([] {
    for (int i = 0; i < 500; i++, plat_sleep_ms(2)) drain(peer_fd, false);
  });
  drained.clear();
  interrupt_dialogue_hook = drain_into_text;
  interrupt_pending = 1;
  std::string text = long_text();
  send(s, text);
  EXPECT_GE(dialogues, 2);
  interrupt_pending = 0;
  EXPECT_EQ(stream_close(s), 0);
  drained += drain(other_end(), true);
  EXPECT_TRUE(drained == text) << drained.size() << " bytes of " << text.size();
}

// After an abort part of the request is in the pipe: nothing more goes out, so the reader
// never joins it to a later one. Writes fail (error 3); the stream still closes.
TEST_F(WaitTest, AnAbortedWriteBreaksThePipe) {
  stream_object* s = pipe_stream(true);
  peer_fd = other_end();
  Rescue r([] {
    for (int i = 0; i < 500; i++, plat_sleep_ms(2)) drain(peer_fd, false);
  });
  interrupt_dialogue_hook = answer_abort;
  interrupt_pending = 1;
  std::string text = long_text();
  EXPECT_EQ(code_of([&] { send(s, text); }), JMP_ABORT);
  EXPECT_EQ(dialogues, 1);
  release_pipe_output(s, false);  // as the request's cleanup does
  std::string sent = drain(other_end(), false);
  EXPECT_GT(sent.size(), 0u);
  EXPECT_LT(sent.size(), text.size());
  EXPECT_EQ(text.compare(0, sent.size(), sent), 0);
  EXPECT_EQ(code_of([&] { put_char_checked('a', s); }), ERR_OUTPUT);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(drain(other_end(), true), "") << "nothing after the abort";
}

// A break level opened from the dialogue of a write that waits for room closes the stream:
// the close drops the bytes of that stopped write, never waiting for room that a reader which
// does not read would never make, and the write fails (error 3) when the dialogue returns.
// Byte by byte, as write/2 to a pipe of s_child/5, and collected, as a request to a child.
stream_object* closed_in_break;
bool rescued;
void close_in_break(frame*) {
  dialogues++;
  interrupt_pending = 0;
  stream_close(closed_in_break);
}

TEST_F(WaitTest, ACloseUnderAStoppedWriteDropsItsBytes) {
  for (bool collected : {false, true}) {
    SCOPED_TRACE(collected ? "collected" : "byte by byte");
    dialogues = 0;
    rescued = false;
    stream_object* s = pipe_stream(true);
    peer_fd = other_end();
    closed_in_break = s;
    {
      // A close that waits gets its room, late, and the test fails instead of hanging.
      Rescue r([] {
        rescued = true;
        drain(peer_fd, false);
      });
      interrupt_dialogue_hook = close_in_break;
      interrupt_pending = 1;
      std::string text = long_text();
      if (collected) hold_pipe_output(s);
      EXPECT_EQ(code_of([&] {
                  for (char c : text) put_char_checked(static_cast<unsigned char>(c), s);
                }),
                ERR_OUTPUT);
      EXPECT_EQ(dialogues, 1);
      EXPECT_FALSE(rescued) << "the close waited for room";
      std::string sent = drain(peer_fd, false);
      EXPECT_LT(sent.size(), text.size());
      EXPECT_EQ(text.compare(0, sent.size(), sent), 0) << "what went out went in order";
    }
    plat_close(fds_[0]);
    fds_[0] = -1;
  }
}

// A request interrupted while it is being collected (the writer's own look at the flag opens
// the break level) is dropped by a close there, never half sent.
TEST_F(WaitTest, ACloseUnderACollectedRequestSendsNothing) {
  stream_object* s = pipe_stream(true);
  hold_pipe_output(s);
  for (char c : std::string("f(a, b")) put_char_checked(static_cast<unsigned char>(c), s);
  EXPECT_EQ(stream_close(s), 0);
  EXPECT_EQ(drain(other_end(), true), "");
}

// s_wait/3: the dialogue's c waits on (here the child ends meanwhile), a leaves the child
// ours, to be killed.
void end_child_then_continue(frame*) {
  dialogues++;
  interrupt_pending = 0;
  ::kill(static_cast<pid_t>(peer_pid), SIGTERM);
}

TEST_F(WaitTest, AWaitForAChildRunsTheDialogue) {
  long pid = start("/bin/sleep", {"30"});
  ASSERT_GT(pid, 0);
  Watchdog w(pid);
  cell* h = new_int(static_cast<word>(pid));
  interrupt_dialogue_hook = answer_abort;
  interrupt_pending = 1;
  EXPECT_EQ(error_of(bi_s_wait_3, {h, new_var(), new_var()}), JMP_ABORT);
  EXPECT_EQ(dialogues, 1);
  EXPECT_EQ(process_state(pid) != 0, true) << "still running, still ours";
  peer_pid = pid;
  interrupt_dialogue_hook = end_child_then_continue;
  interrupt_pending = 1;
  cell* status = new_var();
  EXPECT_EQ(call(bi_s_wait_3, {h, status, new_var()}), SUCCEED);
  EXPECT_EQ(dialogues, 2);
  EXPECT_EQ(int_value(status), 128 + SIGTERM);
  stream_close(to());
  stream_close(from());
}

}  // namespace
