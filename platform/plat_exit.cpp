// Exit hooks, the immediate exit and the exit timer's thread.
#include "plat_exit.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "plat_process.h"

constexpr int MAX_EXIT_HOOKS = 16;
static void (*exit_hooks[MAX_EXIT_HOOKS])();
static std::atomic<int> exit_hook_count{0};
static std::atomic<bool> exit_hooks_ran{false};

bool plat_add_exit_hook(void (*fn)()) {
  int n = exit_hook_count.load();
  if (n == MAX_EXIT_HOOKS) return false;
  exit_hooks[n] = fn;
  exit_hook_count.store(n + 1);
  if (n == 0) std::atexit(plat_run_exit_hooks);  // an ordinary exit restores too
  return true;
}

int plat_exit_hook_count() { return exit_hook_count.load(); }

void plat_run_exit_hooks() {
  if (exit_hooks_ran.exchange(true)) return;
  for (int i = exit_hook_count.load() - 1; i >= 0; i--) exit_hooks[i]();
}

void plat_exit_now(int code) {
  plat_run_exit_hooks();
  _exit(code);
}

struct exit_timer {
  long ms;   // delay before the exit
  int code;  // the exit status
};

static void* exit_timer_main(void* p) {
  exit_timer t = *static_cast<exit_timer*>(p);
  delete static_cast<exit_timer*>(p);
  plat_sleep_ms(t.ms);
  plat_exit_now(t.code);
}

bool plat_start_exit_timer(long ms, int code) {
  exit_timer* t = new (std::nothrow) exit_timer{ms, code};
  if (!t) return false;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The timer thread takes no signals: an interrupt must reach the engine's thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t id;
  int rc = pthread_create(&id, &attr, exit_timer_main, t);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (rc != 0) delete t;
  return rc == 0;
}
