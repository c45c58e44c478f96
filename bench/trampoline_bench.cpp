// Micro-benchmarks of the calling convention: the trampoline step, a whole run_goal, and one
// barrier (setjmp plus longjmp) per call. Prints nanoseconds per operation.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "areas.h"
#include "drive.h"
#include "engine_thread.h"
#include "jump.h"
#include "platform.h"

namespace {

long remaining;

// A last call to itself until the counter runs out: one trampoline step per call.
step countdown_0(frame* f) {
  entry_check(f);
  if (--remaining > 0) return next(countdown_0);
  return SUCCEED;
}

step reject(frame*, frame*) { return FAIL; }

step callee_0(frame* f) {
  entry_check(f);
  return SUCCEED;
}

// once(callee): barrier, child call with cut_exit, landing.
step once_callee_0(frame* f) {
  barrier b;
  push_barrier(&b, 1);
  entry_check(f);
  if (BARRIER_SET(&b)) return SUCCEED;
  frame c = child_of(f, cut_exit, f);
  return drive_steps(&c, callee_0(&c), f->args);
}

struct result {
  const char* name;
  double ns_per_op;
};

template <class F>
double time_per_op(long ops, F&& body) {
  uint64_t t0 = plat_now_ns();
  body(ops);
  uint64_t t1 = plat_now_ns();
  return static_cast<double>(t1 - t0) / static_cast<double>(ops);
}

double best_of(int rounds, long ops, void (*body)(long)) {
  double best = 1e30;
  for (int i = 0; i < rounds; i++) {
    double t = time_per_op(ops, body);
    if (t < best) best = t;
  }
  return best;
}

void bench_steps(long ops) {
  remaining = ops;
  run_goal(countdown_0, reject);
}

void bench_run_goal(long ops) {
  for (long i = 0; i < ops; i++) run_goal(callee_0, reject);
}

void bench_barrier(long ops) {
  for (long i = 0; i < ops; i++) run_goal(once_callee_0, reject);
}

int run(void* arg) {
  long scale = *static_cast<long*>(arg);
  area_sizes s = default_area_sizes;
  derive_area_sizes(&s);
  allocate_work_areas(s, "bench");
  result rows[] = {
      {"trampoline step (last call)", best_of(5, 20000000 * scale, bench_steps)},
      {"run_goal of a deterministic goal", best_of(5, 5000000 * scale, bench_run_goal)},
      {"barrier: setjmp + cut_exit longjmp", best_of(5, 2000000 * scale, bench_barrier)},
  };
  std::printf("%d-bit cells (%zu bytes)\n", static_cast<int>(sizeof(word) * 8), sizeof(cell));
  for (const result& r : rows) std::printf("  %-36s %8.2f ns/op\n", r.name, r.ns_per_op);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  long scale = argc > 1 ? std::atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  return run_engine_thread(run, &scale, argv[0]);
}
