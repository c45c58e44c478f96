// Running a nondeterministic builtin entry from a test: its solutions are counted, and a
// callback runs on each while its bindings hold.
#pragma once
#include <initializer_list>

#include "drive.h"
#include "term_access.h"

namespace solve_support {
inline void (*each_solution)() = nullptr;
inline int solution_count = 0;
inline step count_solution(frame*, frame*) {
  solution_count++;
  if (each_solution) each_solution();
  return FAIL;
}
}  // namespace solve_support

// Runs entry with the arguments (slot rule) and answers the number of its solutions. A solve
// may run inside another solve's solution.
inline int solve(pred_fn entry, std::initializer_list<cell*> args, void (*each)() = nullptr) {
  using namespace solve_support;
  cell* base = local_top;
  for (cell* a : args) push_value(a);
  int outer_count = solution_count;
  void (*outer_each)() = each_solution;
  solution_count = 0;
  each_solution = each;
  run_goal(entry, count_solution);
  int count = solution_count;
  solution_count = outer_count;
  each_solution = outer_each;
  local_top = base;
  return count;
}
