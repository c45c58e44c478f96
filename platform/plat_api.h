// Calls into outside libraries on a worker thread of their own, and the callbacks those
// libraries make back into the program. The engine thread and the worker take turns: the
// engine writes the mailbox and posts the request semaphore, the worker runs the command and
// posts the reply semaphore, and only one of them runs at any time. A callback that a called
// function makes on the worker stops the worker inside a relay, which reports it as an event
// and serves further commands (calls made while the callback is pending) until the engine
// answers it.
//
// Every word here is 32 bits, as the programs that use this layer see them: addresses handed
// out (relays, jump stubs, the relays' word arrays) lie below 4 GiB. Never raises and never
// calls into Prolog.
#pragma once
#include <cstddef>
#include <cstdint>

// Commands, engine to worker.
constexpr uint32_t API_RETURN_FROM_CALLBACK = 1;
constexpr uint32_t API_CALL_FUNCTION = 2;
// What the worker reports when a call returned: at its bottom loop, or inside a callback.
constexpr uint32_t API_RETURNED = 0;
constexpr uint32_t API_RETURNED_IN_CALLBACK = 3;
// Relay event codes run from 4 (window procedure) to 17 (COM method thunk).
constexpr uint32_t API_FIRST_EVENT = 4;
constexpr uint32_t API_LAST_EVENT = 17;
constexpr unsigned API_MAX_WORDS = 256;

// Written by one side before it posts a semaphore, read by the other after the matching wait.
struct api_mailbox_words {
  uint32_t worker_thread;  // 1 while a worker runs, 0 while there is none
  uint32_t command_word;
  uint32_t event_a4;
  uint32_t event_a3;
  uint32_t arg_count;
  uint32_t event_a1;
  uint32_t event_hwnd;
  uint32_t event_a2;
  uint32_t event_msg;
  uint32_t event_lparam;
  uint32_t function_address;
  uint32_t arg_words[API_MAX_WORDS];
  uint32_t event_wparam;
  uint32_t result_word;
};
extern api_mailbox_words api_mailbox;

// Starts the worker when there is none (creating the semaphores the first time); false when
// no thread can be started.
bool plat_api_ensure_worker();
// Whether the worker's stack has room for one more call where the worker waits: each call
// made while a callback is pending runs deeper on it. True while no worker runs.
bool plat_api_worker_has_room();
// Hands `command` to the worker and waits for its reply; false when the worker ended instead
// (a called function ended its thread): it is then forgotten, and the next ensure starts a
// new one. An interrupt never ends the wait.
bool plat_api_exchange(uint32_t command);

// The address, below 4 GiB, of the relay of an event code (4-17); 0 for another code.
uint32_t plat_api_relay_address(uint32_t code);
// A jump stub below 4 GiB that goes on to `function` (the same stub for the same function),
// or the function's own address when that lies below 4 GiB already; 0 when no page can be
// had.
uint32_t plat_api_low_entry(void* function);

// Calls the function at `function` (an address below 4 GiB) with `count` words, the first
// word first, each zero-extended, in the platform's calling convention; answers the low half
// of its result. `words` holds at least max(count, 6) words. The routine carries unwind
// information, so a thread that ends inside the called function unwinds through it.
extern "C" uint32_t plat_api_call_words(uint32_t function, const uint32_t* words, uint32_t count);
// The relay that the COM method thunks jump to: eax holds the method number, r10d the count
// N (0-8) of words after the interface pointer, edi the interface pointer, and the N words
// follow in the platform's argument order.
extern "C" void plat_api_relay_vtbl_member_call();
