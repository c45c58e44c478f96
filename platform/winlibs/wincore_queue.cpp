// The message queues. One lock guards every queue and the list of them: queues are few, and
// what is done under the lock is short (no call out, no wait; only a nonblocking write to a
// wake-up descriptor). A queue is found by its thread through a thread-specific key, whose
// destructor unlinks and frees it as the thread ends; other threads find it by its id in the
// list, under the lock, so a queue is never freed while another thread uses it.
#include "wincore_queue.h"

#include <errno.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// Once a queue holds this many pending posts, wincore_queue_post refuses more and returns 0. The
// quit flag and timers are not counted.
constexpr size_t kMaxPosted = 10000;
// The size of each queue's fixed source array, and of the poll snapshot in wincore_queue_get.
// wincore_queue_add_source returns 0 past it.
constexpr int kMaxSources = 16;
constexpr unsigned kMaxPrivate = 16;
// Private message numbers run from 0xC000 to 0xC00F, one per handler slot: message 0xC003 uses
// slot 3.
constexpr win_word kFirstPrivate = 0xC000;
// wincore_queue_set_timer clamps intervals into this range, so a requested 0 ms fires every 10 ms.
constexpr win_word kMinInterval = 10;
constexpr win_word kMaxInterval = 0x7FFFFFFF;
// With this filter only messages whose hwnd is 0 pass. A filter of 0 takes messages for any
// window.
constexpr win_word kThreadOnly = 0xFFFFFFFFu;  // the hwnd filter that takes thread messages only

// A node of a queue's FIFO list. It is allocated by wincore_queue_post and freed by take_ready,
// wincore_queue_forget_window or drop_queue.
struct posted {
  posted* next;
  WIN_MSG msg;
};

// A timer is keyed by (hwnd, id) within one queue. proc travels in the lParam of its WM_TIMER
// message.
struct timer {
  win_word hwnd, id, interval, proc;
  uint64_t due;  // in milliseconds of now_ms()
};

// token is nonzero and never repeats until the counter wraps. It names the source across lock
// releases, while its index may shift.
struct source {
  uint32_t token;
  int fd;
  short events;
  wincore_source_fn fn;
  void* context;
};

// Created lazily for a thread by own_queue and freed only by drop_queue. Every field other than
// next and id is touched only under lock.
struct queue {
  queue* next;  // the list of all queues
  wincore_queue_id id;
  int wake_fd;  // an eventfd: posts from other threads end the owner's poll
  posted* head;
  posted* tail;
  size_t count;
  // Quit is a flag, not a node: it is delivered once, after every posted message the filter
  // passes, and a second quit before then only replaces quit_code.
  bool quit;
  win_word quit_code;
  timer* timers;
  size_t timer_count, timer_capacity;
  source sources[kMaxSources];
  int source_count;
};

// Guards the list of queues, every queue's contents, and the id, token and thread-timer counters.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
queue* queues = nullptr;
wincore_queue_id last_id = 0;
uint32_t last_token = 0;
// One counter for all queues, so thread timer ids keep rising across threads.
win_word last_thread_timer = 0;

// If key creation fails, own_queue returns null for good, and every call that needs the caller's
// queue fails.
pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t queue_key;
bool key_made = false;

// Slots are written only under private_lock and read without it through the atomics. The shown
// code never clears a slot.
pthread_mutex_t private_lock = PTHREAD_MUTEX_INITIALIZER;
std::atomic<wincore_private_fn> private_handlers[kMaxPrivate];

// Monotonic, so changes to the wall clock do not move timers.
uint64_t now_ms() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// The thread is ending: nobody can wait on its queue any more.
void drop_queue(void* p) {
  // Unlinked under the lock first: after that no other thread can find the queue, so freeing it
  // without the lock cannot race. Pending posts are dropped unread.
  queue* q = static_cast<queue*>(p);
  pthread_mutex_lock(&lock);
  for (queue** at = &queues; *at; at = &(*at)->next)
    if (*at == q) {
      *at = q->next;
      break;
    }
  pthread_mutex_unlock(&lock);
  for (posted* m = q->head; m;) {
    posted* next = m->next;
    std::free(m);
    m = next;
  }
  std::free(q->timers);
  close(q->wake_fd);
  std::free(q);
}

void make_key() { key_made = pthread_key_create(&queue_key, drop_queue) == 0; }

queue* own_queue() {
  pthread_once(&key_once, make_key);
  if (!key_made) return nullptr;
  queue* q = static_cast<queue*>(pthread_getspecific(queue_key));
  if (q) return q;
  q = static_cast<queue*>(std::calloc(1, sizeof(queue)));
  if (!q) return nullptr;
  q->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // The queue is published in the list only after it is bound to the thread, so a failure here
  // leaves nothing for other threads to find.
  if (q->wake_fd < 0 || pthread_setspecific(queue_key, q) != 0) {
    if (q->wake_fd >= 0) close(q->wake_fd);
    std::free(q);
    return nullptr;
  }
  pthread_mutex_lock(&lock);
  // Ids start at 1, so 0 can mean "no queue" in wincore_queue_self and wincore_queue_post.
  q->id = ++last_id;
  q->next = queues;
  queues = q;
  pthread_mutex_unlock(&lock);
  return q;
}

// Under the lock.
queue* find_queue(wincore_queue_id id) {
  for (queue* q = queues; q; q = q->next)
    if (q->id == id) return q;
  return nullptr;
}

// Under the lock, which keeps the descriptor open. A full counter (EAGAIN) is awake anyway.
void wake(queue* q) {
  uint64_t one = 1;
  // Adds 1 to the eventfd counter. The descriptor is nonblocking, so this never waits while the
  // lock is held.
  ssize_t ignored = write(q->wake_fd, &one, sizeof one);
  (void)ignored;
}

bool passes(win_word filter_hwnd, win_word min, win_word max, win_word hwnd, win_word message) {
  if (filter_hwnd == kThreadOnly ? hwnd != 0 : filter_hwnd != 0 && hwnd != filter_hwnd) return false;
  // A reversed or all-zero range means no message filter. For example min 0x400, max 0x4FF passes
  // WM_USER, and min 5, max 2 passes everything.
  if (min > max || (min == 0 && max == 0)) return true;
  return message >= min && message <= max;
}

// Under the lock.
timer* find_timer(queue* q, win_word hwnd, win_word id) {
  for (size_t i = 0; i < q->timer_count; i++)
    if (q->timers[i].hwnd == hwnd && q->timers[i].id == id) return &q->timers[i];
  return nullptr;
}

// Moves the last timer into slot i, so order is lost. A loop that removes while it walks must go
// backward.
void remove_timer_at(queue* q, size_t i) {
  q->timers[i] = q->timers[q->timer_count - 1];
  q->timer_count--;
}

// Shifts the later sources down, keeping their order.
void remove_source_at(queue* q, int i) {
  std::memmove(&q->sources[i], &q->sources[i + 1], sizeof(source) * static_cast<size_t>(q->source_count - i - 1));
  q->source_count--;
}

void fill(WIN_MSG* m, win_word hwnd, win_word message, win_word wParam, win_word lParam, win_word time) {
  *m = WIN_MSG{hwnd, message, wParam, lParam, time, 0, 0};
}

// Under the lock: the first message the filter lets through, or false.
bool take_ready(queue* q, WIN_MSG* out, win_word hwnd, win_word min, win_word max, uint64_t* next_due) {
  posted* prev = nullptr;
  for (posted* m = q->head; m; prev = m, m = m->next) {
    if (!passes(hwnd, min, max, m->msg.hwnd, m->msg.message)) continue;
    (prev ? prev->next : q->head) = m->next;
    if (q->tail == m) q->tail = prev;
    q->count--;
    *out = m->msg;
    std::free(m);
    return true;
  }
  // The order is: posted messages oldest first, then quit, then the most overdue timer. *next_due
  // is set only when the timer scan runs, and the caller reads it only on false.
  uint64_t now = now_ms();
  // A window filter never receives WM_QUIT. It stays pending for a thread-wide get.
  if (q->quit && (hwnd == 0 || hwnd == kThreadOnly)) {
    q->quit = false;
    fill(out, 0, WIN_WM_QUIT, q->quit_code, 0, static_cast<win_word>(now));
    return true;
  }
  timer* due = nullptr;
  *next_due = UINT64_MAX;
  for (size_t i = 0; i < q->timer_count; i++) {
    timer* t = &q->timers[i];
    if (!passes(hwnd, min, max, t->hwnd, WIN_WM_TIMER)) continue;
    if (t->due <= now) {
      if (!due || t->due < due->due) due = t;
    } else if (t->due < *next_due) {
      *next_due = t->due;
    }
  }
  if (!due) return false;
  fill(out, due->hwnd, WIN_WM_TIMER, due->id, due->proc, static_cast<win_word>(now));
  // Rescheduled from now, not from the old due time. A timer with interval 100, due at 1000 and
  // taken at 1250 is next due at 1350, so a late loop gets one WM_TIMER and no burst.
  due->due = now + due->interval;
  return true;
}

}  // namespace

wincore_queue_id wincore_queue_self() {
  queue* q = own_queue();
  return q ? q->id : 0;
}

// Truncated to 32 bits, so message times wrap every 2^32 ms.
win_word wincore_queue_time() { return static_cast<win_word>(now_ms()); }

int wincore_queue_post(wincore_queue_id id, win_word hwnd, win_word message, win_word wParam, win_word lParam) {
  // Allocated before taking the lock, so the lock is never held across malloc. The message time is
  // the time of posting.
  posted* m = static_cast<posted*>(std::malloc(sizeof(posted)));
  if (!m) return 0;
  m->next = nullptr;
  fill(&m->msg, hwnd, message, wParam, lParam, wincore_queue_time());
  pthread_mutex_lock(&lock);
  queue* q = find_queue(id);
  // An id whose thread has ended is no longer in the list, so posting to it fails instead of
  // touching freed memory.
  if (!q || q->count >= kMaxPosted) {
    pthread_mutex_unlock(&lock);
    std::free(m);
    return 0;
  }
  (q->tail ? q->tail->next : q->head) = m;
  q->tail = m;
  q->count++;
  wake(q);
  pthread_mutex_unlock(&lock);
  return 1;
}

void wincore_queue_quit(win_word code) {
  // Only the calling thread's queue is marked.
  queue* q = own_queue();
  if (!q) return;
  pthread_mutex_lock(&lock);
  q->quit = true;
  q->quit_code = code;
  pthread_mutex_unlock(&lock);
}

// Returns 1 for a message, 0 for WM_QUIT, and -1 when the thread has no queue or poll fails. Each
// pass takes under the lock and, failing that, snapshots the descriptors and sleeps in poll until
// a post, a source event or the next timer.
int wincore_queue_get(WIN_MSG* out, win_word hwnd, win_word min, win_word max) {
  queue* q = own_queue();
  if (!q) return -1;
  for (;;) {
    pollfd fds[1 + kMaxSources];
    // Tokens, not indexes, are kept, because the sources may change while the lock is released.
    uint32_t tokens[kMaxSources];
    uint64_t next_due;
    pthread_mutex_lock(&lock);
    if (take_ready(q, out, hwnd, min, max, &next_due)) {
      pthread_mutex_unlock(&lock);
      return out->message == WIN_WM_QUIT ? 0 : 1;
    }
    fds[0] = pollfd{q->wake_fd, POLLIN, 0};
    int n = q->source_count;
    for (int i = 0; i < n; i++) {
      fds[1 + i] = pollfd{q->sources[i].fd, q->sources[i].events, 0};
      tokens[i] = q->sources[i].token;
    }
    pthread_mutex_unlock(&lock);
    int timeout = -1;
    if (next_due != UINT64_MAX) {
      uint64_t now = now_ms();
      // Clamped to poll's int range. With next_due 5000 and now 4980 the wait is 20 ms, and an
      // already passed due time polls without waiting.
      timeout = next_due <= now ? 0 : static_cast<int>(next_due - now > INT_MAX ? INT_MAX : next_due - now);
    }
    if (poll(fds, static_cast<nfds_t>(1 + n), timeout) < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return -1;
    }
    if (fds[0].revents) {
      uint64_t count;
      // Drains the counter so the next poll blocks again until a new wake.
      ssize_t ignored = read(q->wake_fd, &count, sizeof count);
      (void)ignored;
    }
    // Each source is looked up again: an earlier function may have removed it.
    for (int i = 0; i < n; i++) {
      short revents = fds[1 + i].revents;
      if (!revents) continue;
      wincore_source_fn fn = nullptr;
      void* context = nullptr;
      int fd = -1;
      pthread_mutex_lock(&lock);
      for (int j = 0; j < q->source_count; j++)
        if (q->sources[j].token == tokens[i]) {
          fn = q->sources[j].fn;
          context = q->sources[j].context;
          fd = q->sources[j].fd;
          // POLLNVAL means the descriptor is no longer open. The source is removed, but its
          // function is still called once with that revents.
          if (revents & POLLNVAL) remove_source_at(q, j);
          break;
        }
      pthread_mutex_unlock(&lock);
      // Called without the lock, so the function may post, add or remove sources, or set timers.
      if (fn) fn(context, fd, revents);
    }
  }
}

win_word wincore_queue_set_timer(win_word hwnd, win_word id, win_word ms, win_word proc) {
  queue* q = own_queue();
  if (!q) return 0;
  // A window timer is stored on the calling thread's queue, whatever thread made the window.
  if (ms < kMinInterval) ms = kMinInterval;
  if (ms > kMaxInterval) ms = kMaxInterval;
  pthread_mutex_lock(&lock);
  // hwnd and id both 0 always makes a new thread timer. Otherwise an existing timer with the same
  // key is reset in place.
  timer* t = hwnd || id ? find_timer(q, hwnd, id) : nullptr;
  if (!t) {
    if (q->timer_count == q->timer_capacity) {
      size_t capacity = q->timer_capacity ? 2 * q->timer_capacity : 8;
      void* grown = std::realloc(q->timers, capacity * sizeof(timer));
      if (!grown) {
        pthread_mutex_unlock(&lock);
        return 0;
      }
      q->timers = static_cast<timer*>(grown);
      q->timer_capacity = capacity;
    }
    // A thread timer that is not found gets a fresh id in place of the one asked for. The id
    // argument only serves to find an existing timer.
    if (!hwnd) {
      // Skips 0 and any id already used on this queue.
      do id = ++last_thread_timer;
      while (id == 0 || find_timer(q, 0, id));
    }
    t = &q->timers[q->timer_count++];
    t->hwnd = hwnd;
    t->id = id;
  }
  t->interval = ms;
  t->proc = proc;
  t->due = now_ms() + ms;
  pthread_mutex_unlock(&lock);
  // A window timer with id 0 returns 1, so success is never the 0 of failure.
  return hwnd && id == 0 ? 1 : id;
}

// Only an exact (hwnd, id) match on the calling thread's queue is removed. Returns 1 when one was
// found.
int wincore_queue_kill_timer(win_word hwnd, win_word id) {
  queue* q = own_queue();
  if (!q) return 0;
  int found = 0;
  pthread_mutex_lock(&lock);
  for (size_t i = 0; i < q->timer_count; i++)
    if (q->timers[i].hwnd == hwnd && q->timers[i].id == id) {
      remove_timer_at(q, i);
      found = 1;
      break;
    }
  pthread_mutex_unlock(&lock);
  return found;
}

// Searches every queue, because the window's posts may sit on any thread's queue. Removed nodes
// are gathered and freed after unlocking to keep the locked part short.
void wincore_queue_forget_window(win_word hwnd) {
  if (!hwnd) return;
  posted* dropped = nullptr;
  pthread_mutex_lock(&lock);
  for (queue* q = queues; q; q = q->next) {
    posted* prev = nullptr;
    for (posted* m = q->head; m;) {
      posted* next = m->next;
      if (m->msg.hwnd == hwnd) {
        (prev ? prev->next : q->head) = next;
        if (q->tail == m) q->tail = prev;
        q->count--;
        m->next = dropped;
        dropped = m;
      } else {
        prev = m;
      }
      m = next;
    }
    // Goes backward, so the timer moved down from the end by remove_timer_at has already been
    // checked.
    for (size_t i = q->timer_count; i-- > 0;)
      if (q->timers[i].hwnd == hwnd) remove_timer_at(q, i);
  }
  pthread_mutex_unlock(&lock);
  while (dropped) {
    posted* next = dropped->next;
    std::free(dropped);
    dropped = next;
  }
}

// A returned 0 means failure. The source belongs to the calling thread's queue and is polled only
// in that thread's wincore_queue_get.
uint32_t wincore_queue_add_source(int fd, short events, wincore_source_fn fn, void* context) {
  if (fd < 0 || !fn) return 0;
  queue* q = own_queue();
  if (!q) return 0;
  uint32_t token = 0;
  pthread_mutex_lock(&lock);
  if (q->source_count < kMaxSources) {
    // Skips 0 when the counter wraps, since 0 is the failure value.
    do token = ++last_token;
    while (token == 0);
    q->sources[q->source_count++] = source{token, fd, events, fn, context};
  }
  pthread_mutex_unlock(&lock);
  return token;
}

void wincore_queue_remove_source(uint32_t token) {
  // Any thread may remove any source, since every queue is searched.
  if (!token) return;
  pthread_mutex_lock(&lock);
  for (queue* q = queues; q; q = q->next)
    for (int i = 0; i < q->source_count; i++)
      if (q->sources[i].token == token) {
        remove_source_at(q, i);
        wake(q);  // a poll of another thread may still watch the descriptor
        pthread_mutex_unlock(&lock);
        return;
      }
  pthread_mutex_unlock(&lock);
}

// The same function always gets the same number. A new one takes the first free slot, and 0 is
// returned when all 16 slots hold other functions.
win_word wincore_queue_register_private(wincore_private_fn fn) {
  if (!fn) return 0;
  win_word number = 0;
  pthread_mutex_lock(&private_lock);
  for (unsigned i = 0; i < kMaxPrivate && !number; i++) {
    // A relaxed load is enough here: every store to a slot happens under private_lock, which is
    // held.
    wincore_private_fn held = private_handlers[i].load(std::memory_order_relaxed);
    if (held == fn) {
      number = kFirstPrivate + i;
    } else if (!held) {
      private_handlers[i].store(fn, std::memory_order_release);
      number = kFirstPrivate + i;
    }
  }
  pthread_mutex_unlock(&private_lock);
  return number;
}

wincore_private_fn wincore_queue_private_handler(win_word hwnd, win_word message) {
  // Only thread messages (hwnd 0) in the private range have handlers. message >= kFirstPrivate is
  // checked first, so the unsigned subtraction cannot wrap.
  if (hwnd != 0 || message < kFirstPrivate || message - kFirstPrivate >= kMaxPrivate) return nullptr;
  return private_handlers[message - kFirstPrivate].load(std::memory_order_acquire);
}
