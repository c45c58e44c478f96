// The per-thread message queues behind GetMessageA, PostMessageA, SetTimer and
// PostQuitMessage, kept in libwincore.so so that every stand-in library reaches the same
// queues. A thread gets its queue the first time it asks for it (wincore_queue_self) and
// loses it when it ends: messages still waiting are dropped, and later posts to it fail.
//
// A queue holds, in the order wincore_queue_get hands them out:
//  1. posted messages, first in first out, among those the filter lets through;
//  2. the quit request of wincore_queue_quit, once no posted message passes the filter (the
//     message range never holds it back; a window filter does, WM_QUIT having no window);
//  3. timers that are due: each gives one WM_TIMER (wParam the id, lParam the procedure
//     given to SetTimer) and is due again its interval after that;
// and while none of these is there it waits in poll on the queue's wake-up descriptor, the
// next timer and the descriptors registered as sources.
//
// Sources and private messages are how a library with its own event source (the COM stand-in:
// a listening socket, its clients' connections) gets work done on the thread that runs a
// message loop: it registers a descriptor on that thread's queue; while GetMessageA waits,
// the descriptor becoming ready calls the source's function on that thread, outside any lock;
// the function reads what arrived and posts a private message (hwnd 0) to the same queue;
// GetMessageA returns that message, and DispatchMessageA calls the function registered for
// its number with wParam and lParam, returning what it returns. So the library's work runs
// inside DispatchMessageA, where a call back into the program is allowed.
//
// Thread-safe. No lock is held while a source's function runs, nor by any other function here
// when it returns, so source functions and private handlers may call everything here again.
#pragma once
#include <poll.h>

#include "wincore_heap.h"
#include "win_layouts.h"

// Names a thread's queue; 0 names none. Never reused within a process.
typedef uint32_t wincore_queue_id;

// The calling thread's queue, made on first use; 0 when it cannot be made.
WINCORE_API wincore_queue_id wincore_queue_self();

// Appends a message to a queue and wakes the thread waiting on it. 1 when posted; 0 when the
// queue is gone (its thread ended) or already holds its limit of 10000 messages.
WINCORE_API int wincore_queue_post(wincore_queue_id queue, win_word hwnd, win_word message, win_word wParam,
                                   win_word lParam);

// Asks the calling thread's queue for WM_QUIT with `code` as its wParam; a later request
// replaces the code of one not yet handed out.
WINCORE_API void wincore_queue_quit(win_word code);

// Waits for the calling thread's next message that passes the filter (as GetMessageA:
// `hwnd` 0 takes every message, 0xFFFFFFFF only those without a window, another value only
// that window's; `min` and `max` both 0 take every number, else only min..max, and a range
// with min above max takes every number too) and stores it in `msg` with its time. 1 for a
// message, 0 for WM_QUIT, -1 when the thread has no queue and none can be made. Runs source
// functions while it waits.
WINCORE_API int wincore_queue_get(WIN_MSG* msg, win_word hwnd, win_word min, win_word max);

// Milliseconds of a monotonic clock, wrapping at 32 bits: the time of messages and timers.
WINCORE_API win_word wincore_queue_time();

// Timers of the calling thread's queue, first due `ms` milliseconds (10 at least) from now.
// With a window: the timer (hwnd, id) is made or replaced, and its id is returned (1 when id
// is 0). Without: `id` replaces the thread timer of that id if there is one, else a new id is
// chosen. 0 when no queue can be made.
WINCORE_API win_word wincore_queue_set_timer(win_word hwnd, win_word id, win_word ms, win_word proc);
// Removes the timer (hwnd, id) of the calling thread's queue: 1, or 0 when there is none.
WINCORE_API int wincore_queue_kill_timer(win_word hwnd, win_word id);
// Drops a window's posted messages and timers from every queue: the window is gone.
WINCORE_API void wincore_queue_forget_window(win_word hwnd);

// Called on the queue's thread, outside any lock, with the descriptor and what poll reported
// for it (POLLIN, POLLHUP ...). It must consume what made the descriptor ready, or remove the
// source, else the wait comes straight back to it. A descriptor that poll finds not open
// (POLLNVAL) is told once and its source removed.
typedef void (*wincore_source_fn)(void* context, int fd, short revents);
// Watches `fd` for `events` (poll flags) in the calling thread's queue. A token (nonzero) for
// wincore_queue_remove_source; 0 for a negative descriptor or a null function, when the queue
// holds 16 sources already, or when no queue can be made.
WINCORE_API uint32_t wincore_queue_add_source(int fd, short events, wincore_source_fn fn, void* context);
// Stops watching. From the queue's own thread (a source function included) the function is
// never called after this returns; from another thread it may still be called once, when the
// queue's thread had already taken it from poll's report. The descriptor is the caller's to
// close.
WINCORE_API void wincore_queue_remove_source(uint32_t token);

// A private message's handler: called by DispatchMessageA with the message's wParam and
// lParam, on the thread that dispatches it; its result is DispatchMessageA's.
typedef win_word (*wincore_private_fn)(win_word wParam, win_word lParam);
// The number of the private message whose dispatch calls `fn` (the same number for the same
// function), from 0xC000 up; 0 when all 16 numbers are taken. Numbers are never given back.
WINCORE_API win_word wincore_queue_register_private(wincore_private_fn fn);
// The handler of a message without a window (hwnd 0) whose number is a private message's;
// null for any other message.
WINCORE_API wincore_private_fn wincore_queue_private_handler(win_word hwnd, win_word message);
