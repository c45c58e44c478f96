// user32 stand-in: window classes and windows without a display, the message loop on the
// per-thread queues of libwincore, timers, and a message box written to standard error.
//
// A window is a record in a table: its handle, its procedure (the class's at creation), the
// queue of the thread that made it, its parent. Messages sent to a window are direct calls of
// its procedure; posted ones go through its thread's queue. Procedures are program code
// reached by a 32-bit address (often a relay that hands the call to Prolog and serves further
// calls while it waits), so the table's lock is never held while one runs: a procedure may
// create, post to and destroy windows itself.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "wincore_queue.h"

namespace {

constexpr win_word kHwndThreadOnly = 0xFFFFFFFFu;
constexpr win_word kHwndMessage = static_cast<win_word>(-3);  // HWND_MESSAGE: a message-only window
constexpr win_word kUseDefault = 0x80000000u;                 // CW_USEDEFAULT
constexpr win_word kCreateFailed = 0xFFFFFFFFu;               // -1 from WM_CREATE
constexpr win_word kFirstClassAtom = 0xC000;
constexpr win_word kFirstWindow = 0x00010010;  // handles step by 2 from here, never reused

typedef win_word (*window_proc)(win_word hwnd, win_word message, win_word wParam, win_word lParam);

window_proc proc_at(win_word address) { return reinterpret_cast<window_proc>(static_cast<uintptr_t>(address)); }

struct window_class {
  char* name;  // ordinary heap: never handed out
  win_word atom, proc, instance, style;
};

struct window {
  win_word hwnd, proc, parent;
  wincore_queue_id queue;
  bool destroying;
};

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
window_class* classes = nullptr;
size_t class_count = 0, class_capacity = 0;
window* windows = nullptr;
size_t window_count = 0, window_capacity = 0;
win_word last_window = kFirstWindow - 2;

template <class T>
bool grow(T*& table, size_t count, size_t& capacity) {
  if (count < capacity) return true;
  size_t wanted = capacity ? 2 * capacity : 16;
  void* grown = std::realloc(table, wanted * sizeof(T));
  if (!grown) return false;
  table = static_cast<T*>(grown);
  capacity = wanted;
  return true;
}

bool same_name(const char* a, const char* b) {
  for (;; a++, b++) {
    unsigned char x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

// Under the lock. A class name below 0x10000 is an atom (MAKEINTATOM), any other a text.
window_class* find_class(win_word name) {
  for (size_t i = 0; i < class_count; i++) {
    if (name < 0x10000 ? classes[i].atom == name : same_name(classes[i].name, wincore_ptr<const char>(name)))
      return &classes[i];
  }
  return nullptr;
}

// Under the lock.
window* find_window(win_word hwnd) {
  if (!hwnd) return nullptr;
  for (size_t i = 0; i < window_count; i++)
    if (windows[i].hwnd == hwnd) return &windows[i];
  return nullptr;
}

bool window_exists(win_word hwnd) {
  pthread_mutex_lock(&lock);
  bool found = find_window(hwnd) != nullptr;
  pthread_mutex_unlock(&lock);
  return found;
}

// The window's procedure, or 0 when there is no such window.
win_word proc_of(win_word hwnd) {
  pthread_mutex_lock(&lock);
  window* w = find_window(hwnd);
  win_word proc = w ? w->proc : 0;
  pthread_mutex_unlock(&lock);
  return proc;
}

void remove_window(win_word hwnd) {
  pthread_mutex_lock(&lock);
  for (size_t i = 0; i < window_count; i++)
    if (windows[i].hwnd == hwnd) {
      windows[i] = windows[--window_count];
      break;
    }
  pthread_mutex_unlock(&lock);
  wincore_queue_forget_window(hwnd);
}

// ORVEL_WIN_FAULTS, a comma-separated list of faults for tests: "getmessage-error" makes the
// first GetMessageA of the process fail.
bool fault_listed(const char* name) {
  const char* list = std::getenv("ORVEL_WIN_FAULTS");
  if (!list) return false;
  size_t n = std::strlen(name);
  for (const char* p = list; *p;) {
    const char* end = std::strchr(p, ',');
    size_t length = end ? static_cast<size_t>(end - p) : std::strlen(p);
    if (length == n && std::memcmp(p, name, n) == 0) return true;
    if (!end) break;
    p = end + 1;
  }
  return false;
}

std::atomic<int> getmessage_fault{0};  // 0 not looked at yet, 1 armed, 2 spent or not asked for

bool take_getmessage_fault() {
  int state = getmessage_fault.load(std::memory_order_acquire);
  if (state == 0) {
    int armed = fault_listed("getmessage-error") ? 1 : 2;
    getmessage_fault.compare_exchange_strong(state, armed, std::memory_order_acq_rel);
  }
  int expected = 1;
  return getmessage_fault.compare_exchange_strong(expected, 2, std::memory_order_acq_rel);
}

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The id of the button a message box of style `type` has as its default; 0 for a button set
// that does not exist. Help (MB_HELP) never closes a box, so it is never the answer.
win_word default_button(win_word type) {
  enum : win_word {
    OK = 1, CANCEL = 2, ABORT = 3, RETRY = 4, IGNORE = 5, YES = 6, NO = 7, TRYAGAIN = 10, CONTINUE = 11
  };
  static const win_word sets[][3] = {
      {OK, 0, 0},           {OK, CANCEL, 0},  {ABORT, RETRY, IGNORE}, {YES, NO, CANCEL},
      {YES, NO, 0},         {RETRY, CANCEL, 0}, {CANCEL, TRYAGAIN, CONTINUE},
  };
  win_word set = type & 0xF;
  if (set >= sizeof sets / sizeof sets[0]) return 0;
  win_word which = (type >> 8) & 0xF;  // MB_DEFBUTTON1..4 are 0x000..0x300
  if (which > 2 || sets[set][which] == 0) which = 0;
  return sets[set][which];
}

}  // namespace

WIN_EXPORT win_word RegisterClassA(win_word lpWndClass) {
  if (!lpWndClass) return 0;
  WIN_WNDCLASSA c;
  std::memcpy(&c, wincore_ptr<const void>(lpWndClass), sizeof c);
  if (!c.lpfnWndProc || c.lpszClassName < 0x10000) return 0;
  const char* text = wincore_ptr<const char>(c.lpszClassName);
  size_t length = std::strlen(text);
  if (length == 0 || length > 255) return 0;
  char* name = static_cast<char*>(std::malloc(length + 1));
  if (!name) return 0;
  std::memcpy(name, text, length + 1);
  pthread_mutex_lock(&lock);
  win_word atom = 0;
  if (!find_class(c.lpszClassName) && kFirstClassAtom + class_count <= 0xFFFF &&
      grow(classes, class_count, class_capacity)) {
    atom = kFirstClassAtom + static_cast<win_word>(class_count);
    classes[class_count++] = window_class{name, atom, c.lpfnWndProc, c.hInstance, c.style};
  }
  pthread_mutex_unlock(&lock);
  if (!atom) std::free(name);
  return atom;
}

WIN_EXPORT win_word CreateWindowExA(win_word dwExStyle, win_word lpClassName, win_word lpWindowName,
                                    win_word dwStyle, win_word x, win_word y, win_word nWidth, win_word nHeight,
                                    win_word hWndParent, win_word hMenu, win_word hInstance, win_word lpParam) {
  if (!lpClassName) return 0;
  wincore_queue_id queue = wincore_queue_self();
  if (!queue) return 0;
  if (hWndParent == kHwndMessage) hWndParent = 0;
  win_word hwnd = 0, proc = 0;
  pthread_mutex_lock(&lock);
  window_class* c = find_class(lpClassName);
  if (c && (!hWndParent || find_window(hWndParent)) && grow(windows, window_count, window_capacity)) {
    hwnd = last_window += 2;
    proc = c->proc;
    windows[window_count++] = window{hwnd, proc, hWndParent, queue, false};
  }
  pthread_mutex_unlock(&lock);
  if (!hwnd) return 0;

  auto* cs = static_cast<WIN_CREATESTRUCTA*>(wincore_alloc(sizeof(WIN_CREATESTRUCTA)));
  if (!cs) {
    remove_window(hwnd);
    return 0;
  }
  auto position = [](win_word v) { return static_cast<win_long>(v == kUseDefault ? 0 : v); };
  *cs = WIN_CREATESTRUCTA{lpParam,         hInstance,         hMenu,        hWndParent,
                          position(nHeight), position(nWidth), position(y), position(x),
                          static_cast<win_long>(dwStyle), lpWindowName, lpClassName, dwExStyle};
  win_word result = proc_at(proc)(hwnd, WIN_WM_CREATE, 0, wincore_word(cs));
  wincore_free(cs);
  // The procedure may have destroyed the window itself.
  if (!window_exists(hwnd)) return 0;
  if (result == kCreateFailed) {
    remove_window(hwnd);
    return 0;
  }
  return hwnd;
}

WIN_EXPORT win_word DefWindowProcA(win_word, win_word, win_word, win_word) { return 0; }

// WM_DESTROY goes to the window first, then its children are destroyed; the window stays
// valid until its procedure has returned from WM_DESTROY.
WIN_EXPORT win_word DestroyWindow(win_word hWnd) {
  pthread_mutex_lock(&lock);
  window* w = find_window(hWnd);
  bool again = w && w->destroying;
  win_word proc = w ? w->proc : 0;
  if (w) w->destroying = true;
  pthread_mutex_unlock(&lock);
  if (!w) return 0;
  if (again) return 1;
  proc_at(proc)(hWnd, WIN_WM_DESTROY, 0, 0);
  for (;;) {
    win_word child = 0;
    pthread_mutex_lock(&lock);
    for (size_t i = 0; i < window_count && !child; i++)
      if (windows[i].parent == hWnd && !windows[i].destroying) child = windows[i].hwnd;
    pthread_mutex_unlock(&lock);
    if (!child) break;
    DestroyWindow(child);
  }
  remove_window(hWnd);
  return 1;
}

WIN_EXPORT win_word PostMessageA(win_word hWnd, win_word Msg, win_word wParam, win_word lParam) {
  if (!hWnd) {
    wincore_queue_id self = wincore_queue_self();
    return self ? static_cast<win_word>(wincore_queue_post(self, 0, Msg, wParam, lParam)) : 0;
  }
  pthread_mutex_lock(&lock);
  window* w = find_window(hWnd);
  wincore_queue_id queue = w ? w->queue : 0;
  pthread_mutex_unlock(&lock);
  if (!queue) return 0;
  return static_cast<win_word>(wincore_queue_post(queue, hWnd, Msg, wParam, lParam));
}

WIN_EXPORT win_word GetMessageA(win_word lpMsg, win_word hWnd, win_word wMsgFilterMin, win_word wMsgFilterMax) {
  if (!lpMsg) return static_cast<win_word>(-1);
  // The loop of a program may dispatch what a failed GetMessageA left in its MSG: it finds an
  // empty one, not the last message again.
  if (take_getmessage_fault()) {
    std::memset(wincore_ptr<void>(lpMsg), 0, sizeof(WIN_MSG));
    return static_cast<win_word>(-1);
  }
  if (hWnd != 0 && hWnd != kHwndThreadOnly && !window_exists(hWnd)) return static_cast<win_word>(-1);
  WIN_MSG m;
  int got = wincore_queue_get(&m, hWnd, wMsgFilterMin, wMsgFilterMax);
  if (got < 0) return static_cast<win_word>(-1);
  std::memcpy(wincore_ptr<void>(lpMsg), &m, sizeof m);
  return static_cast<win_word>(got);
}

WIN_EXPORT win_word DispatchMessageA(win_word lpMsg) {
  if (!lpMsg) return 0;
  WIN_MSG m;
  std::memcpy(&m, wincore_ptr<const void>(lpMsg), sizeof m);
  if (m.message == WIN_WM_TIMER && m.lParam) {
    proc_at(m.lParam)(m.hwnd, WIN_WM_TIMER, m.wParam, m.time);
    return 0;
  }
  if (wincore_private_fn handler = wincore_queue_private_handler(m.hwnd, m.message))
    return handler(m.wParam, m.lParam);
  win_word proc = proc_of(m.hwnd);
  return proc ? proc_at(proc)(m.hwnd, m.message, m.wParam, m.lParam) : 0;
}

// A void function in its real form; 0 here, so that a caller reading the result sees a fixed
// value.
WIN_EXPORT win_word PostQuitMessage(win_word nExitCode) {
  wincore_queue_quit(nExitCode);
  return 0;
}

WIN_EXPORT win_word SetTimer(win_word hWnd, win_word nIDEvent, win_word uElapse, win_word lpTimerFunc) {
  if (hWnd && !window_exists(hWnd)) return 0;
  return wincore_queue_set_timer(hWnd, nIDEvent, uElapse, lpTimerFunc);
}

WIN_EXPORT win_word KillTimer(win_word hWnd, win_word uIDEvent) {
  return static_cast<win_word>(wincore_queue_kill_timer(hWnd, uIDEvent));
}

// No display: the box is the line "Caption: Text" on standard error, bytes as given (a missing
// caption is "Error", as the real box titles it), and the answer is the default button at once.
WIN_EXPORT win_word MessageBoxA(win_word, win_word lpText, win_word lpCaption, win_word uType) {
  win_word answer = default_button(uType);
  if (!answer) return 0;
  const char* text = lpText ? wincore_ptr<const char>(lpText) : "";
  const char* caption = lpCaption ? wincore_ptr<const char>(lpCaption) : "Error";
  size_t nc = std::strlen(caption), nt = std::strlen(text);
  char* line = static_cast<char*>(std::malloc(nc + nt + 3));
  if (!line) return 0;
  std::memcpy(line, caption, nc);
  std::memcpy(line + nc, ": ", 2);
  std::memcpy(line + nc + 2, text, nt);
  line[nc + 2 + nt] = '\n';
  bool written = write_all(2, line, nc + nt + 3);
  std::free(line);
  return written ? answer : 0;
}
