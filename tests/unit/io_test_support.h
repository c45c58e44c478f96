// Fixture of the I/O predicate tests: fixed atoms, a user stream over two strings, a fresh
// directory for files named by atoms, and calls of builtin entries from a test frame.
#pragma once
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "interpreter.h"
#include "modules.h"
#include "operators.h"
#include "startup_registration.h"
#include "stream.h"
#include "stream_kinds.h"
#include "term_builder.h"
#include "test_support.h"

class IoTest : public EngineTest {
 protected:
  // What the user stream has been given, and what it has left to read.
  static std::string& user_out() {
    static std::string s;
    return s;
  }
  static std::string& user_in() {
    static std::string s;
    return s;
  }
  static int user_put(int code, stream_object*) {
    user_out().push_back(static_cast<char>(code & 0xFF));
    return put_success(code);
  }
  static int user_get(frame*, stream_object*) {
    if (user_in().empty()) return -1;
    int c = static_cast<unsigned char>(user_in()[0]);
    user_in().erase(0, 1);
    return c;
  }

  void SetUp() override {
    EngineTest::SetUp();
    intern_fixed_atoms(nullptr);
    static stream_object* user =
        new_stream(user_put, user_get, stream_close_nothing, ATOM_USER, STREAM_USER);
    static terminal_header terminal;
    terminal = terminal_header{user, ATOM_READ_PROMPT, nullptr};
    current_terminal = &terminal;
    saved_hook_ = user_output_hook;
    make_startup_streams();
    make_standard_streams();
    kanji_mode_switch = 1;
    file_error_switch = 0;
    echo_switch = 0;
    user_out().clear();
    user_in().clear();
    auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process number keeps builds and checkouts that test at the same time apart.
    dir_ = std::filesystem::temp_directory_path() /
           ("orvel_io" + std::to_string(sizeof(word)) + "_" + std::to_string(getpid()) + "_" +
            info->test_suite_name() + "_" + info->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    f_ = frame{};
    entry_check(&f_);
  }
  void TearDown() override {
    close_all_streams();
    close_log();
    file_error_switch = 0;
    kanji_mode_switch = 1;
    echo_switch = 0;
    user_output_hook = saved_hook_;
    std::filesystem::remove_all(dir_);
    EngineTest::TearDown();
  }

  std::string path(const std::string& name) { return (dir_ / name).string(); }
  // An atom naming the file `name` of the test directory, holding `bytes` unless null.
  cell* file_atom(const std::string& name, const char* bytes = nullptr) {
    if (bytes) std::ofstream(path(name), std::ios::binary) << bytes;
    return new_atom(intern_atom(nullptr, path(name).c_str()));
  }
  std::string file_bytes(const std::string& name) {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  step call(pred_fn entry, std::initializer_list<cell*> args) {
    return call_builtin(&f_, entry, args);
  }
  // Consults `text` as a new file of the test directory and answers what its directives wrote
  // on the user stream, line ends shown as "\n".
  std::string consult_capture(const std::string& text) {
    user_out().clear();
    EXPECT_EQ(call(bi_consult_1,
                   {file_atom("p" + std::to_string(consults_++) + ".pl", text.c_str())}),
              SUCCEED);
    std::string out = user_out();
    for (char& c : out)
      if (c == '\x1f') c = '\n';
    return out;
  }
  // 0 when the call returned (its answer in *answer), else the error code it raised.
  int error_of(pred_fn entry, std::initializer_list<cell*> args, step* answer = nullptr) {
    step r = FAIL;
    int code = code_of([&] { r = call(entry, args); });
    if (answer) *answer = r;
    return code;
  }

  int consults_ = 0;
  frame f_{};
  std::filesystem::path dir_;
  void (*saved_hook_)(const char*, size_t) = nullptr;
};

// IoTest with the initial operators and the kernel builtins registered and start-up ended, the
// engine in its plain mode: programs can be consulted and run.
class KernelProgramTest : public IoTest {
 protected:
  void SetUp() override {
    IoTest::SetUp();
    define_initial_operators(nullptr);
    register_kernel_builtins(nullptr);
    record_startup_end();
    reset_debug_switches();
    set_engine_mode(0);
  }
};

inline cell* stream_term(stream_object* s) { return new_cell(stream_cell(s)); }
inline word int_value(const cell* c) { return int_of(deref(*c)); }
inline word atom_value(const cell* c) { return atom_of(deref(*c)); }
