// The ceiling under winCallApi/7: what one call costs below Prolog. Four figures, each a
// round trip from the calling thread to a second thread and back, in nanoseconds and round
// trips per second (best of five rounds):
//   spinning: two threads passing a turn through one atomic word, never entering the kernel:
//     what the processors can do at all; left out when the process may run on one processor
//     only (taskset), where each turn would wait for the other thread's time slice;
//   bare semaphores: two threads posting and waiting on a pair of semaphores, nothing else;
//   API layer: plat_api_exchange of a call of a function of no words on the API worker (the
//     mailbox, the worker's command loop and plat_api_call_words on top of the hand-off);
//   API layer, callback: a call whose function calls a relay, answered at once (two round
//     trips: the event, then the answer and the call's return).
// bench_api_handoff32 N scales the work by N.
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "plat_api.h"
#include "platform.h"

namespace {

constexpr long kTrips = 50000;
constexpr int kRounds = 5;

sem_t ping, pong;
long partner_trips;

void wait_on(sem_t* s) {
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

void* bare_partner(void*) {
  for (long i = 0; i < partner_trips; i++) {
    wait_on(&ping);
    sem_post(&pong);
  }
  return nullptr;
}

double bare_round(long trips) {
  partner_trips = trips;
  pthread_t partner;
  if (pthread_create(&partner, nullptr, bare_partner, nullptr) != 0) std::abort();
  uint64_t t0 = plat_now_ns();
  for (long i = 0; i < trips; i++) {
    sem_post(&ping);
    wait_on(&pong);
  }
  uint64_t t1 = plat_now_ns();
  pthread_join(partner, nullptr);
  return static_cast<double>(t1 - t0) / static_cast<double>(trips);
}

std::atomic<long> turn{0};  // odd: the partner's turn

void* spin_partner(void*) {
  for (long i = 0; i < partner_trips; i++) {
    while ((turn.load(std::memory_order_acquire) & 1) == 0) {
    }
    turn.fetch_add(1, std::memory_order_release);
  }
  return nullptr;
}

double spin_round(long trips) {
  partner_trips = trips;
  turn.store(0);
  pthread_t partner;
  if (pthread_create(&partner, nullptr, spin_partner, nullptr) != 0) std::abort();
  uint64_t t0 = plat_now_ns();
  for (long i = 0; i < trips; i++) {
    turn.fetch_add(1, std::memory_order_release);
    while ((turn.load(std::memory_order_acquire) & 1) != 0) {
    }
  }
  uint64_t t1 = plat_now_ns();
  pthread_join(partner, nullptr);
  return static_cast<double>(t1 - t0) / static_cast<double>(trips);
}

extern "C" uint32_t nothing_at_all() { return 7; }

// Calls the relay whose address is its one word, as library code calls a callback.
extern "C" uint32_t call_back(uint32_t relay) {
  using two = uint32_t (*)(uint32_t, uint32_t);
  return reinterpret_cast<two>(static_cast<uintptr_t>(relay))(1, 2);
}

uint32_t low(void* f) { return plat_api_low_entry(f); }

double layer_round(long trips) {
  uint64_t t0 = plat_now_ns();
  for (long i = 0; i < trips; i++) {
    api_mailbox.function_address = low(reinterpret_cast<void*>(nothing_at_all));
    api_mailbox.arg_count = 0;
    if (!plat_api_exchange(API_CALL_FUNCTION) || api_mailbox.result_word != 7) std::abort();
  }
  uint64_t t1 = plat_now_ns();
  return static_cast<double>(t1 - t0) / static_cast<double>(trips);
}

double callback_round(long trips) {
  uint32_t relay = plat_api_relay_address(6);
  uint64_t t0 = plat_now_ns();
  for (long i = 0; i < trips; i++) {
    api_mailbox.function_address = low(reinterpret_cast<void*>(call_back));
    api_mailbox.arg_words[0] = relay;
    api_mailbox.arg_count = 1;
    if (!plat_api_exchange(API_CALL_FUNCTION) || api_mailbox.command_word != 6) std::abort();
    api_mailbox.result_word = 9;
    if (!plat_api_exchange(API_RETURN_FROM_CALLBACK) || api_mailbox.result_word != 9) std::abort();
  }
  uint64_t t1 = plat_now_ns();
  return static_cast<double>(t1 - t0) / static_cast<double>(trips);
}

void report(const char* name, double (*one_round)(long), long trips) {
  double best = 1e30;
  for (int i = 0; i < kRounds; i++) {
    double t = one_round(trips);
    if (t < best) best = t;
  }
  std::printf("%-28s %9.1f ns  %10.0f per second\n", name, best, 1e9 / best);
}

}  // namespace

int main(int argc, char** argv) {
  long scale = argc > 1 ? std::atol(argv[1]) : 1;
  if (scale < 1) scale = 1;
  long trips = kTrips * scale;
  if (sem_init(&ping, 0, 0) != 0 || sem_init(&pong, 0, 0) != 0) return 1;
  if (!plat_api_ensure_worker()) return 1;
  cpu_set_t allowed;
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1)
    report("spinning", spin_round, trips);
  else
    std::printf("%-28s left out: one processor\n", "spinning");
  report("bare semaphores", bare_round, trips);
  report("API layer, plain call", layer_round, trips);
  report("API layer, call + callback", callback_round, trips);
  return 0;
}
