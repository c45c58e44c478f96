// The API worker thread, its semaphores, the callback relays and the low jump stubs.
#include "plat_api.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "plat_low_memory.h"

api_mailbox_words api_mailbox;

namespace {

// What a call may take of the worker's stack below the point where the worker waits for it:
// the called function, a relay it calls back into and the loop that relay serves, with room
// to spare for library code (character conversion, the COM stand-in's sockets and files). A
// call that would start with less is refused (plat_api_worker_has_room).
constexpr uint64_t kCallRoom = uint64_t{64} << 10;
// The relays' word arrays live on the worker's stack, so it comes from low memory. Callbacks
// nest on it, and character conversion runs on it too: it is larger than the commit size a
// worker needs for plain calls. Callbacks nest in its first MiB (some 16,000 of them in the
// release build); the call room is kept below that.
constexpr uint64_t kWorkerStack = (uint64_t{1} << 20) + kCallRoom;

sem_t request_semaphore;
sem_t reply_semaphore;
bool semaphores_made = false;
pthread_key_t worker_key;
pthread_t worker;
void* worker_stack = nullptr;
std::atomic<bool> worker_ended{false};
// Where the worker's stack ends while it waits for its next command: written by the worker
// before each post of the reply semaphore, read by the engine after the matching wait. 0 for a
// worker that has not answered yet, which waits at the bottom of its stack.
uintptr_t worker_waits_at = 0;
thread_local bool on_worker = false;

// A hand-off between two threads that sleep costs a wake-up of the other processor, which on
// a virtual machine takes far longer than a short call does. The waiter first spins for up to
// about 20 microseconds, so that a call that returns at once is picked up without sleeping;
// a long call still leaves its waiter asleep. Confined to one processor, the other thread
// cannot run while this one spins: there the waiter sleeps at once.
constexpr int kSpins = 1000;
bool spin_waits = false;

void wait_on(sem_t* s) {
  for (int i = 0; spin_waits && i < kSpins; i++) {
    if (sem_trywait(s) == 0) return;
    __builtin_ia32_pause();
  }
  while (sem_wait(s) != 0 && errno == EINTR) {
  }
}

// Runs as the worker ends, however it ends (a return from its bottom loop, or a called
// function ending the thread): the engine, waiting for a reply, is woken to find it gone.
void worker_exiting(void*) {
  worker_ended.store(true, std::memory_order_release);
  sem_post(&reply_semaphore);
}

// Where the stack of the running thread ends. Read from the register, so that no function
// on the callbacks' path needs a frame pointer of its own to say how deep it runs.
inline uintptr_t stack_pointer() {
  uintptr_t sp;
  asm volatile("mov %%rsp, %0" : "=r"(sp));
  return sp;
}

// Commands until command 1 (return from callback) arrives; every command answered reports
// `nesting` (0 at the bottom of the worker, 3 inside a relay).
void serve_api_commands(uint32_t nesting) {
  for (;;) {
    wait_on(&request_semaphore);
    uint32_t command = api_mailbox.command_word;
    if (command == API_RETURN_FROM_CALLBACK) return;
    if (command == API_CALL_FUNCTION)
      api_mailbox.result_word =
          plat_api_call_words(api_mailbox.function_address, api_mailbox.arg_words, api_mailbox.arg_count);
    api_mailbox.command_word = nesting;
    worker_waits_at = stack_pointer();
    sem_post(&reply_semaphore);
  }
}

void* run_api_worker(void*) {
  on_worker = true;
  pthread_setspecific(worker_key, &worker_key);  // non-null, so that worker_exiting runs
  serve_api_commands(API_RETURNED);
  return nullptr;
}

// A relay reached on any other thread would break the alternation with the engine.
void check_on_worker() {
  if (on_worker) return;
  static const char line[] = "A callback arrived on a thread that is not the API worker\n";
  ssize_t ignored = write(2, line, sizeof line - 1);
  (void)ignored;
  _exit(255);
}

// Reports the event whose values are stored, then serves the calls made while it is pending;
// answers the value the engine returns for it.
uint32_t relay_event(uint32_t code) {
  api_mailbox.command_word = code;
  worker_waits_at = stack_pointer();
  sem_post(&reply_semaphore);
  serve_api_commands(API_RETURNED_IN_CALLBACK);
  return api_mailbox.result_word;
}

uint32_t low_address(const void* p) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p));
}

uint32_t window_event(uint32_t code, uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  check_on_worker();
  api_mailbox.event_hwnd = hwnd;
  api_mailbox.event_msg = msg;
  api_mailbox.event_wparam = wparam;
  api_mailbox.event_lparam = lparam;
  return relay_event(code);
}

uint32_t values_event(uint32_t code, uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  check_on_worker();
  api_mailbox.event_a1 = a1;
  api_mailbox.event_a2 = a2;
  api_mailbox.event_a3 = a3;
  api_mailbox.event_a4 = a4;
  return relay_event(code);
}

// The relays. Each takes 32-bit words; values a relay does not have are stored as 0.
extern "C" uint32_t relay_window_proc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  return window_event(4, hwnd, msg, wparam, lparam);
}
extern "C" uint32_t relay_dialog_proc(uint32_t hwnd, uint32_t msg, uint32_t wparam, uint32_t lparam) {
  return window_event(5, hwnd, msg, wparam, lparam);
}
extern "C" uint32_t relay_callback2(uint32_t a1, uint32_t a2) { return values_event(6, a1, a2, 0, 0); }
extern "C" uint32_t relay_callback3(uint32_t a1, uint32_t a2, uint32_t a3) {
  return values_event(7, a1, a2, a3, 0);
}
extern "C" uint32_t relay_callback4(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  return values_event(8, a1, a2, a3, a4);
}
// Arguments 4 and 5 are copied into an array on the worker's stack, and its address is
// reported: argument 5 is read from it at index 1 while the callback is pending.
extern "C" uint32_t relay_callback5(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5) {
  volatile uint32_t rest[2] = {a4, a5};
  return values_event(9, a1, a2, a3, low_address(const_cast<uint32_t*>(rest)));
}
extern "C" uint32_t relay_abort_proc(uint32_t a1, uint32_t a2) { return values_event(10, a1, a2, 0, 0); }
extern "C" uint32_t relay_dde_callback(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5,
                                       uint32_t a6, uint32_t a7, uint32_t a8) {
  volatile uint32_t rest[5] = {a4, a5, a6, a7, a8};
  return values_event(11, a1, a2, a3, low_address(const_cast<uint32_t*>(rest)));
}
extern "C" uint32_t relay_edit_word_break_proc(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  return values_event(12, a1, a2, a3, a4);
}
extern "C" void relay_io_completion(uint32_t a1, uint32_t a2, uint32_t a3) { values_event(13, a1, a2, a3, 0); }
extern "C" uint32_t relay_output_proc(uint32_t a1, uint32_t a2, uint32_t a3) {
  return values_event(14, a1, a2, a3, 0);
}
extern "C" void relay_send_async_proc(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  values_event(15, a1, a2, a3, a4);
}
extern "C" void relay_timer_proc(uint32_t a1, uint32_t a2, uint32_t a3, uint32_t a4) {
  values_event(16, a1, a2, a3, a4);
}

// ---- jump stubs ----------------------------------------------------------------------------
// movabs r11, target; jmp r11; int3 filler: 16 bytes each, on executable pages below 4 GiB.
constexpr size_t kStubBytes = 16;
constexpr size_t kStubPage = 4096;

struct stub_entry {
  void* function;
  uint32_t stub;
};

pthread_mutex_t stub_lock = PTHREAD_MUTEX_INITIALIZER;
stub_entry* stubs = nullptr;  // ordinary heap: never handed out
size_t stub_count = 0, stub_capacity = 0;
unsigned char* stub_page = nullptr;
size_t stub_page_used = kStubPage;

bool grow_stub_table() {
  size_t capacity = stub_capacity ? 2 * stub_capacity : 64;
  void* grown = std::realloc(stubs, capacity * sizeof(stub_entry));
  if (!grown) return false;
  stubs = static_cast<stub_entry*>(grown);
  stub_capacity = capacity;
  return true;
}

uint32_t make_stub(void* function) {
  if (stub_page_used + kStubBytes > kStubPage) {
    void* page = plat_alloc_low_code(kStubPage);
    if (!page) return 0;
    stub_page = static_cast<unsigned char*>(page);
    stub_page_used = 0;
  }
  unsigned char* s = stub_page + stub_page_used;
  uint64_t target = reinterpret_cast<uintptr_t>(function);
  s[0] = 0x49;
  s[1] = 0xBB;
  std::memcpy(s + 2, &target, 8);
  s[10] = 0x41;
  s[11] = 0xFF;
  s[12] = 0xE3;
  s[13] = s[14] = s[15] = 0xCC;
  stub_page_used += kStubBytes;
  return low_address(s);
}

}  // namespace

uint32_t plat_api_low_entry(void* function) {
  uintptr_t a = reinterpret_cast<uintptr_t>(function);
  if (a != 0 && a <= UINT32_MAX) return static_cast<uint32_t>(a);
  pthread_mutex_lock(&stub_lock);
  uint32_t found = 0;
  for (size_t i = 0; i < stub_count; i++)
    if (stubs[i].function == function) found = stubs[i].stub;
  if (!found && (stub_count < stub_capacity || grow_stub_table())) {
    found = make_stub(function);
    if (found) stubs[stub_count++] = {function, found};
  }
  pthread_mutex_unlock(&stub_lock);
  return found;
}

uint32_t plat_api_relay_address(uint32_t code) {
  void* relay = nullptr;
  switch (code) {
    case 4: relay = reinterpret_cast<void*>(relay_window_proc); break;
    case 5: relay = reinterpret_cast<void*>(relay_dialog_proc); break;
    case 6: relay = reinterpret_cast<void*>(relay_callback2); break;
    case 7: relay = reinterpret_cast<void*>(relay_callback3); break;
    case 8: relay = reinterpret_cast<void*>(relay_callback4); break;
    case 9: relay = reinterpret_cast<void*>(relay_callback5); break;
    case 10: relay = reinterpret_cast<void*>(relay_abort_proc); break;
    case 11: relay = reinterpret_cast<void*>(relay_dde_callback); break;
    case 12: relay = reinterpret_cast<void*>(relay_edit_word_break_proc); break;
    case 13: relay = reinterpret_cast<void*>(relay_io_completion); break;
    case 14: relay = reinterpret_cast<void*>(relay_output_proc); break;
    case 15: relay = reinterpret_cast<void*>(relay_send_async_proc); break;
    case 16: relay = reinterpret_cast<void*>(relay_timer_proc); break;
    case 17: relay = reinterpret_cast<void*>(plat_api_relay_vtbl_member_call); break;
    default: return 0;
  }
  return plat_api_low_entry(relay);
}

// Called by the COM method relay with the words it copied to its own frame.
extern "C" uint32_t plat_api_vtbl_event(uint32_t method, uint32_t interface_pointer, uint32_t* words) {
  return values_event(17, method, interface_pointer, low_address(words), 0);
}

bool plat_api_ensure_worker() {
  if (api_mailbox.worker_thread) return true;
  if (!semaphores_made) {
    if (sem_init(&reply_semaphore, 0, 0) != 0) return false;
    if (sem_init(&request_semaphore, 0, 0) != 0) {
      sem_destroy(&reply_semaphore);
      return false;
    }
    if (pthread_key_create(&worker_key, worker_exiting) != 0) {
      sem_destroy(&request_semaphore);
      sem_destroy(&reply_semaphore);
      return false;
    }
    semaphores_made = true;
  }
  cpu_set_t allowed;
  spin_waits = sched_getaffinity(0, sizeof allowed, &allowed) == 0 && CPU_COUNT(&allowed) > 1;
  const char* why = nullptr;
  if (!worker_stack) worker_stack = plat_alloc_stack(kWorkerStack, &why);
  if (!worker_stack) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  bool ok = pthread_attr_setstack(&attr, worker_stack, kWorkerStack) == 0;
  // The worker inherits a mask with SIGINT blocked: the interrupt key belongs to the engine.
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  worker_ended.store(false, std::memory_order_relaxed);
  worker_waits_at = 0;
  ok = ok && pthread_create(&worker, &attr, run_api_worker, nullptr) == 0;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  pthread_attr_destroy(&attr);
  if (ok) api_mailbox.worker_thread = 1;
  return ok;
}

bool plat_api_worker_has_room() {
  if (!api_mailbox.worker_thread || !worker_waits_at) return true;
  return worker_waits_at - reinterpret_cast<uintptr_t>(worker_stack) >= kCallRoom;
}

bool plat_api_exchange(uint32_t command) {
  api_mailbox.command_word = command;
  sem_post(&request_semaphore);
  wait_on(&reply_semaphore);
  if (!worker_ended.load(std::memory_order_acquire)) return true;
  // The thread is gone: its stack is reused by the next worker once it has been joined.
  pthread_join(worker, nullptr);
  api_mailbox.worker_thread = 0;
  worker_ended.store(false, std::memory_order_relaxed);
  return false;
}
