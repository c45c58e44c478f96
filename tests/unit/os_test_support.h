// Shared fixture of the operating-system predicate tests: registered atoms, a caller frame,
// a private directory, and term makers for atoms and code lists.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "adapters.h"
#include "atom_table.h"
#include "builtin_table.h"
#include "startup_order.h"
#include "startup_registration.h"
#include "stream.h"
#include "term_builder.h"
#include "test_support.h"

class OsTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    run_startup_registration(PROGRAM_CONRUN, "conrun");
    file_error_switch = 0;
    f_ = frame{};
    entry_check(&f_);
    auto* t = ::testing::UnitTest::GetInstance();
    dir_ = std::filesystem::temp_directory_path() /
           ("orvel_os" + std::to_string(sizeof(word)) + "_" + std::to_string(t->random_seed()) +
            "_" + t->current_test_info()->name());  // both widths run at once
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    file_error_switch = 0;
    std::filesystem::remove_all(dir_);
    EngineTest::TearDown();
  }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  static cell* atom(const std::string& text) { return new_atom(intern_atom(nullptr, text.c_str())); }
  // The codes of the text as a list ending in [].
  static cell* codes(const std::string& text) {
    cell* list = new_atom(ATOM_NIL);
    for (size_t i = text.size(); i-- > 0;)
      list = new_list({new_int(static_cast<unsigned char>(text[i]))}, list);
    return list;
  }
  static word int_value(const cell* c) { return int_of(deref(*c)); }
  static std::string atom_value(const cell* c) {
    cell d = deref(*c);
    return is_atom(d) ? atom_name(atom_of(d)) : "?";
  }
  step call(pred_fn entry, std::initializer_list<cell*> args) { return call_builtin(&f_, entry, args); }
  int error_of(pred_fn entry, std::initializer_list<cell*> args) {
    return code_of([&] { call_builtin(&f_, entry, args); });
  }

  frame f_{};
  std::filesystem::path dir_;
};
