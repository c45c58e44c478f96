// user32 and the per-thread message queues: the order in which GetMessageA hands out posted
// messages, WM_QUIT and timers, its filters, posts across threads, windows' creation and
// destruction, timers, and the descriptor sources and private messages that another library
// drives its work through. Each test runs on a thread of its own, so that it starts with an
// empty queue and its queue goes when it ends.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "win_layouts.h"
#include "wincore_heap.h"
#include "wincore_queue.h"

extern "C" {
// Each user32 entry point takes and returns 32-bit words; strings and structures go in as words
// made by wincore_word from blocks got from wincore_alloc.
win_word RegisterClassA(win_word lpWndClass);
// All twelve arguments are words; create_window passes 0 for every one but the class name and the
// parent, so the window is top-level unless a parent is given.
win_word CreateWindowExA(win_word dwExStyle, win_word lpClassName, win_word lpWindowName, win_word dwStyle,
                         win_word x, win_word y, win_word nWidth, win_word nHeight, win_word hWndParent,
                         win_word hMenu, win_word hInstance, win_word lpParam);
// The dispatch test shows it answers 0 for message 1024 without reaching the class's procedure.
win_word DefWindowProcA(win_word hWnd, win_word Msg, win_word wParam, win_word lParam);
win_word DestroyWindow(win_word hWnd);
win_word PostMessageA(win_word hWnd, win_word Msg, win_word wParam, win_word lParam);
win_word GetMessageA(win_word lpMsg, win_word hWnd, win_word wMsgFilterMin, win_word wMsgFilterMax);
win_word DispatchMessageA(win_word lpMsg);
win_word PostQuitMessage(win_word nExitCode);
// With hWnd 0 and nIDEvent 0 each call makes a new nonzero thread timer id; lpTimerFunc 0 sends
// WM_TIMER to the window's procedure on dispatch.
win_word SetTimer(win_word hWnd, win_word nIDEvent, win_word uElapse, win_word lpTimerFunc);
win_word KillTimer(win_word hWnd, win_word uIDEvent);
}

namespace {

// Used as GetMessageA's hWnd filter, it takes only messages posted with no window, such as the
// 1500 posted to 0 in the filter test.
constexpr win_word kThreadOnly = 0xFFFFFFFFu;
// Passed as x or as height; WM_CREATE then sees 0 in that field of the CREATESTRUCTA.
constexpr win_word kUseDefault = 0x80000000u;
// Same bits as kThreadOnly but a different meaning: GetMessageA's error answer, and, returned by a
// procedure for WM_CREATE, a refusal of the creation.
constexpr win_word kFailed = 0xFFFFFFFFu;

// Joins before returning, so a body may capture the caller's locals (recorder, class name) by
// reference; an ASSERT inside the body returns only from the lambda.
void on_own_thread(const std::function<void()>& body) {
  std::thread t(body);
  t.join();
}

// No constructor runs: the caller gets sizeof(T) raw bytes of low memory; a null block becomes
// bad_alloc so callers never hand a 0 word on.
template <class T>
T* low_new() {
  void* p = wincore_alloc(sizeof(T));
  if (!p) throw std::bad_alloc();
  return static_cast<T*>(p);
}

// Copies the terminating NUL too, so "title" takes 6 bytes and reads as a C string through the
// returned word.
win_word low_text(const std::string& s) {
  char* p = static_cast<char*>(wincore_alloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  return wincore_word(p);
}

// The test program is linked without PIE, so its functions have 32-bit addresses, as the
// relays a program hands over have.
template <class F>
win_word address_of(F* f) {
  // Keeps only the low 32 bits; the EXPECT flags an address that would not fit.
  uintptr_t a = reinterpret_cast<uintptr_t>(f);
  EXPECT_LT(a, uintptr_t{1} << 32);
  return static_cast<win_word>(a);
}

// ---- a recording window procedure ----------------------------------------------------------
struct call {
  // One procedure call or the first four fields of a MSG; timer procedure calls reuse it with the
  // id in wParam and the time in lParam.
  win_word hwnd, message, wParam, lParam;
  bool operator==(const call& o) const {
    return hwnd == o.hwnd && message == o.message && wParam == o.wParam && lParam == o.lParam;
  }
};
// Lets gtest print a failed comparison as [hwnd, message, wParam, lParam].
std::ostream& operator<<(std::ostream& out, const call& c) {
  return out << "[" << c.hwnd << ", " << c.message << ", " << c.wParam << ", " << c.lParam << "]";
}

// answer is returned for every message the procedure gets; during runs after the call is recorded,
// so it sees its own call in calls.
struct recorder {
  std::vector<call> calls;
  win_word answer = 0;
  std::function<void(const call&)> during;  // runs inside the procedure
};
// A global, because recording_proc is reached through a 32-bit address and gets no context; each
// test points it at its own recorder before starting its thread.
recorder* procedure_log = nullptr;  // the running test's

// Records first, then runs during, then answers; calls made from during (DestroyWindow,
// PostMessageA) are therefore recorded after the call that caused them.
win_word recording_proc(win_word hwnd, win_word message, win_word wParam, win_word lParam) {
  call c{hwnd, message, wParam, lParam};
  procedure_log->calls.push_back(c);
  if (procedure_log->during) procedure_log->during(c);
  return procedure_log->answer;
}

// Global for the same reason as procedure_log: the timer procedure gets no context either.
std::vector<call>* timer_log = nullptr;
void recording_timer_proc(win_word hwnd, win_word message, win_word id, win_word time) {
  timer_log->push_back(call{hwnd, message, id, time});
}

// Classes live as long as the process: each run of a test registers names of its own.
std::string unique(const std::string& name) {
  // Shared by every test, so names never repeat within a process: the third call of all gives
  // "Name#3".
  static int runs = 0;
  return name + "#" + std::to_string(++runs);
}

// Fills only lpfnWndProc and lpszClassName; RegisterClassA answers the class atom, or 0 when it
// refuses.
win_word register_class(const std::string& name) {
  auto* c = low_new<WIN_WNDCLASSA>();
  c->lpfnWndProc = address_of(recording_proc);
  c->lpszClassName = low_text(name);
  return RegisterClassA(wincore_word(c));
}

win_word create_window(const std::string& class_name, win_word parent = 0) {
  return CreateWindowExA(0, low_text(class_name), 0, 0, 0, 0, 0, 0, parent, 0, 0, 0);
}

// One MSG in low memory reused by every get; the defaults hwnd 0 and range 0..0 take any message.
struct message_box {
  WIN_MSG* m = low_new<WIN_MSG>();
  win_word word() const { return wincore_word(m); }
  win_word get(win_word hwnd = 0, win_word min = 0, win_word max = 0) const {
    return GetMessageA(word(), hwnd, min, max);
  }
  // Copies only the four fields that call compares; time and pt are read from m directly where
  // needed.
  call got() const { return call{m->hwnd, m->message, m->wParam, m->lParam}; }
};

// ---- the queue -----------------------------------------------------------------------------
TEST(MessageQueue, PostedMessagesComeFirstThenQuitThenDueTimers) {
  on_own_thread([&] {
    message_box box;
    // A 10 ms thread timer; the 20 ms sleep makes it due before the quit and the two posts are
    // queued.
    win_word timer = SetTimer(0, 0, 10, 0);
    // Once the timer is due all three kinds wait together; the order holds either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Queued before the two posts, yet it comes after them.
    PostQuitMessage(3);
    PostMessageA(0, 1024, 1, 0);
    PostMessageA(0, 1025, 2, 0);
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got(), (call{0, 1024, 1, 0}));
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got(), (call{0, 1025, 2, 0}));
    // WM_QUIT makes GetMessageA answer 0, and its wParam carries the exit code 3.
    EXPECT_EQ(box.get(), 0u);
    EXPECT_EQ(box.got(), (call{0, WIN_WM_QUIT, 3, 0}));
    // The timer still comes after WM_QUIT; receiving the quit does not stop the queue.
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got(), (call{0, WIN_WM_TIMER, timer, 0}));
    EXPECT_EQ(KillTimer(0, timer), 1u);
  });
}

TEST(MessageQueue, FiltersAndWhatTheyDoToQuit) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("FilterTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    message_box box;
    win_word w = create_window(cls);
    ASSERT_NE(w, 0u);
    PostMessageA(w, 1030, 1, 0);
    PostMessageA(0, 1500, 2, 0);
    PostMessageA(w, 1024, 3, 0);
    PostQuitMessage(4);
    // The range 1024..1024 passes over 1030 and 1500 and takes the third post.
    EXPECT_EQ(box.get(0, 1024, 1024), 1u);
    EXPECT_EQ(box.got(), (call{w, 1024, 3, 0}));
    // The window filter takes w's 1030 and passes over 1500, which has no window.
    EXPECT_EQ(box.get(w), 1u);
    EXPECT_EQ(box.got(), (call{w, 1030, 1, 0}));
    // The range never holds WM_QUIT back: it comes while 1500 is still there.
    EXPECT_EQ(box.get(0, 2000, 3000), 0u);
    EXPECT_EQ(box.got(), (call{0, WIN_WM_QUIT, 4, 0}));
    EXPECT_EQ(box.get(kThreadOnly), 1u);
    EXPECT_EQ(box.got(), (call{0, 1500, 2, 0}));
    // A range with its ends swapped takes every message.
    PostMessageA(0, 7, 0, 0);
    EXPECT_EQ(box.get(0, 10, 5), 1u);
    EXPECT_EQ(box.got().message, 7u);
    // Errors: no MSG, a window that does not exist.
    EXPECT_EQ(GetMessageA(0, 0, 0, 0), kFailed);
    EXPECT_EQ(box.get(0x7654321), kFailed);
    DestroyWindow(w);
  });
}

TEST(MessageQueue, PostWakesAWaitingThreadAndFailsOnceThatThreadEnded) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("WakeTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    std::promise<win_word> made;
    call got{};
    // Creating the window here ties it to this thread's queue; get blocks until the other thread
    // posts.
    std::thread owner([&] {
      message_box box;
      // The handle is handed over only once creation has finished, so the post cannot come before
      // the window exists.
      made.set_value(create_window(cls));
      EXPECT_EQ(box.get(), 1u);
      got = box.got();
    });
    win_word w = made.get_future().get();
    // The post comes from another thread, goes to the owner's queue and wakes its waiting get.
    EXPECT_EQ(PostMessageA(w, 1024, 5, 6), 1u);
    owner.join();
    EXPECT_EQ(got, (call{w, 1024, 5, 6}));
    EXPECT_EQ(PostMessageA(w, 1024, 5, 6), 0u) << "the window's thread and its queue are gone";
  });
}

TEST(MessageQueue, HoldsAtMostTenThousandMessages) {
  on_own_thread([&] {
    message_box box;
    for (win_word i = 0; i < 10000; i++) ASSERT_EQ(PostMessageA(0, 1024, i, 0), 1u);
    // The 10001st post is refused with 0 and nothing is queued.
    EXPECT_EQ(PostMessageA(0, 1024, 10000, 0), 0u);
    // Taking one message frees one place; the queue is first in, first out, so wParam 0 comes
    // first.
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got().wParam, 0u);
    EXPECT_EQ(PostMessageA(0, 1024, 10000, 0), 1u);
    // 1..9999 come in order, then the 10000 posted last.
    for (win_word i = 1; i <= 10000; i++) {
      ASSERT_EQ(box.get(), 1u);
      ASSERT_EQ(box.got().wParam, i);
    }
  });
}

// ---- timers --------------------------------------------------------------------------------
TEST(Timers, IdsReplacementAndKilling) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("TimerIdTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    // Two thread timers with id 0 get two different nonzero ids.
    win_word a = SetTimer(0, 0, 1000, 0);
    win_word b = SetTimer(0, 0, 1000, 0);
    EXPECT_NE(a, 0u);
    EXPECT_NE(b, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(SetTimer(0, a, 2000, 0), a) << "an existing thread timer is replaced";
    win_word w = create_window(cls);
    // A window timer keeps the id it was given.
    EXPECT_EQ(SetTimer(w, 9, 1000, 0), 9u);
    EXPECT_EQ(SetTimer(w, 0, 1000, 0), 1u) << "a window timer of id 0 still answers nonzero";
    EXPECT_EQ(SetTimer(0x7654321, 9, 1000, 0), 0u) << "no such window";
    EXPECT_EQ(KillTimer(0, b), 1u);
    EXPECT_EQ(KillTimer(0, b), 0u);
    // Timers are found by window and id together.
    EXPECT_EQ(KillTimer(0, 9), 0u) << "the window's timer 9 is not a thread timer";
    EXPECT_EQ(KillTimer(w, 9), 1u);
    EXPECT_EQ(KillTimer(w, 0), 1u);
    EXPECT_EQ(KillTimer(0, a), 1u);
    DestroyWindow(w);
  });
}

TEST(Timers, DueTimerGoesToItsProcedureOrItsWindow) {
  recorder log;
  procedure_log = &log;
  std::vector<call> timers;
  timer_log = &timers;
  const std::string cls = unique("TimerDispatchTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    message_box box;
    win_word w = create_window(cls);
    win_word proc = address_of(recording_timer_proc);
    // With a procedure given, the WM_TIMER MSG carries its address in lParam and dispatch calls it
    // instead of the window's procedure.
    ASSERT_EQ(SetTimer(w, 4, 10, proc), 4u);
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got(), (call{w, WIN_WM_TIMER, 4, proc}));
    EXPECT_EQ(DispatchMessageA(box.word()), 0u);
    // The timer procedure gets the MSG's time as its fourth argument, and dispatch answers 0.
    EXPECT_EQ(timers, (std::vector<call>{{w, WIN_WM_TIMER, 4, box.m->time}}));
    KillTimer(w, 4);
    // Without a procedure lParam is 0 and dispatch goes to the window's procedure, whose answer 17
    // it passes back.
    ASSERT_EQ(SetTimer(w, 5, 10, 0), 5u);
    EXPECT_EQ(box.get(), 1u);
    // Drops the WM_CREATE recorded when w was made.
    log.calls.clear();
    log.answer = 17;
    EXPECT_EQ(DispatchMessageA(box.word()), 17u);
    EXPECT_EQ(log.calls, (std::vector<call>{{w, WIN_WM_TIMER, 5, 0}}));
    log.answer = 0;
    DestroyWindow(w);
  });
}

// ---- windows -------------------------------------------------------------------------------
TEST(Windows, RegisterClassRefusesDuplicatesAndIncompleteClasses) {
  const std::string cls = unique("DuplicateTest");
  EXPECT_NE(register_class(cls), 0u);
  std::string lower = cls;
  // A lower-cased copy of the registered name still collides.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(register_class(lower), 0u) << "class names ignore case";
  EXPECT_EQ(register_class(""), 0u);
  // A class without lpfnWndProc is refused.
  auto* c = low_new<WIN_WNDCLASSA>();
  c->lpszClassName = low_text("NoProcedureTest");
  EXPECT_EQ(RegisterClassA(wincore_word(c)), 0u);
  EXPECT_EQ(RegisterClassA(0), 0u);
}

TEST(Windows, CreateSendsWmCreateWithTheCreationValues) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("CreateTest");
  win_word atom = register_class(cls);
  ASSERT_NE(atom, 0u);
  on_own_thread([&] {
    win_word name = low_text(cls), title = low_text("title");
    WIN_CREATESTRUCTA seen{};
    // Copies the structure while the procedure runs, since the checks read it after
    // CreateWindowExA has returned.
    log.during = [&](const call& c) {
      if (c.message == WIN_WM_CREATE) std::memcpy(&seen, wincore_ptr<const void>(c.lParam), sizeof seen);
    };
    // Ex style 0x10, style 0xCF0000, x default, y 5, width 300, height default, no parent, menu
    // 0x21, instance 0x400000, param 0x77.
    win_word w = CreateWindowExA(0x10, name, title, 0xCF0000, kUseDefault, 5, 300, kUseDefault, 0, 0x21,
                                 0x400000, 0x77);
    ASSERT_NE(w, 0u);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(log.calls[0].hwnd, w);
    EXPECT_EQ(log.calls[0].message, WIN_WM_CREATE);
    EXPECT_EQ(seen.lpCreateParams, 0x77u);
    EXPECT_EQ(seen.hInstance, 0x400000u);
    EXPECT_EQ(seen.hMenu, 0x21u);
    EXPECT_EQ(seen.hwndParent, 0u);
    EXPECT_EQ(seen.cy, 0) << "CW_USEDEFAULT";
    EXPECT_EQ(seen.cx, 300);
    EXPECT_EQ(seen.y, 5);
    EXPECT_EQ(seen.x, 0) << "CW_USEDEFAULT";
    EXPECT_EQ(seen.style, 0xCF0000);
    EXPECT_EQ(seen.lpszName, title);
    EXPECT_EQ(seen.lpszClass, name);
    EXPECT_EQ(seen.dwExStyle, 0x10u);

    // By the class atom, as a child of the first.
    win_word child = CreateWindowExA(0, atom, 0, 0, 0, 0, 0, 0, w, 0, 0, 0);
    EXPECT_NE(child, 0u);
    EXPECT_EQ(log.calls.back().hwnd, child);
    DestroyWindow(w);
  });
}

TEST(Windows, CreateFails) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("CreateFailTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    // Answering kFailed to WM_CREATE makes CreateWindowExA answer 0; the handle the procedure saw
    // is then unknown to PostMessageA.
    log.answer = kFailed;
    EXPECT_EQ(create_window(cls), 0u);
    ASSERT_EQ(log.calls.size(), 1u);
    EXPECT_EQ(PostMessageA(log.calls[0].hwnd, 1024, 0, 0), 0u) << "the refused window is gone";

    log.answer = 0;
    log.calls.clear();
    // Destroying the window inside WM_CREATE records WM_DESTROY as the second call, and creation
    // still answers 0.
    log.during = [](const call& c) {
      if (c.message == WIN_WM_CREATE) DestroyWindow(c.hwnd);
    };
    EXPECT_EQ(create_window(cls), 0u) << "destroyed during WM_CREATE";
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[1].message, WIN_WM_DESTROY);

    log.during = nullptr;
    log.calls.clear();
    // An unknown class and an unknown parent fail before any procedure call.
    EXPECT_EQ(create_window("NoSuchClassTest"), 0u);
    EXPECT_EQ(create_window(cls, 0x7654321), 0u) << "no such parent";
    EXPECT_TRUE(log.calls.empty());
  });
}

TEST(Windows, DestroyGoesToTheWindowThenItsChildren) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("DestroyTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    win_word parent = create_window(cls);
    win_word child = create_window(cls, parent);
    win_word grandchild = create_window(cls, child);
    win_word other = create_window(cls);
    ASSERT_TRUE(parent && child && grandchild && other);
    log.calls.clear();
    std::vector<win_word> inside;
    // Acts only on the parent's WM_DESTROY, so the children's messages are recorded without side
    // effects.
    log.during = [&](const call& c) {
      if (c.hwnd != parent) return;
      // Still a window while its WM_DESTROY runs; destroying it again sends nothing more.
      inside.push_back(PostMessageA(parent, 1024, 0, 0));
      inside.push_back(DestroyWindow(parent));
    };
    EXPECT_EQ(DestroyWindow(parent), 1u);
    // Both calls made inside the parent's WM_DESTROY answer 1.
    EXPECT_EQ(inside, (std::vector<win_word>{1, 1}));
    // The parent first, then the child, then the grandchild; the nested DestroyWindow added no
    // second WM_DESTROY.
    EXPECT_EQ(log.calls, (std::vector<call>{{parent, WIN_WM_DESTROY, 0, 0},
                                            {child, WIN_WM_DESTROY, 0, 0},
                                            {grandchild, WIN_WM_DESTROY, 0, 0}}));
    for (win_word gone : {parent, child, grandchild}) EXPECT_EQ(DestroyWindow(gone), 0u);
    log.during = nullptr;
    EXPECT_EQ(PostMessageA(other, 1024, 0, 0), 1u) << "an unrelated window stays";
    DestroyWindow(other);
  });
}

TEST(Windows, DestroyDropsTheWindowsPostedMessagesAndTimers) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("DropTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    message_box box;
    win_word w = create_window(cls);
    SetTimer(w, 3, 10, 0);
    PostMessageA(w, 1024, 1, 0);
    DestroyWindow(w);
    // Posted after the destroy, yet it is the first message get returns, so w's 1024 was dropped.
    PostMessageA(0, 1025, 2, 0);
    EXPECT_EQ(box.get(), 1u);
    EXPECT_EQ(box.got(), (call{0, 1025, 2, 0}));
    EXPECT_EQ(KillTimer(w, 3), 0u) << "the window's timer went with it";
  });
}

TEST(Windows, DispatchAnswersWhatTheProcedureAnswers) {
  recorder log;
  procedure_log = &log;
  const std::string cls = unique("DispatchTest");
  ASSERT_NE(register_class(cls), 0u);
  on_own_thread([&] {
    message_box box;
    win_word w = create_window(cls);
    log.calls.clear();
    log.answer = 42;
    PostMessageA(w, 1024, 7, 9);
    box.get();
    EXPECT_EQ(DispatchMessageA(box.word()), 42u);
    EXPECT_EQ(log.calls, (std::vector<call>{{w, 1024, 7, 9}}));
    *box.m = WIN_MSG{0x7654321, 1024, 0, 0, 0, 0, 0};
    EXPECT_EQ(DispatchMessageA(box.word()), 0u) << "no such window";
    EXPECT_EQ(DispatchMessageA(0), 0u);
    // Answers 0 without reaching the recorder: calls still holds only the dispatched message.
    EXPECT_EQ(DefWindowProcA(w, 1024, 1, 2), 0u);
    EXPECT_EQ(log.calls.size(), 1u);
    log.answer = 0;
    DestroyWindow(w);
  });
}

// ---- sources and private messages ----------------------------------------------------------
win_word doubled(win_word wParam, win_word lParam) { return 2 * wParam + lParam; }
// A second handler, so registering it gets a second private number.
win_word tripled(win_word wParam, win_word) { return 3 * wParam; }

// Shared between a test and on_ready through the context pointer; token lets on_ready remove its
// own source.
struct source_state {
  win_word private_message = 0;
  bool remove_after_one = false;
  uint32_t token = 0;
  std::vector<short> told;
  std::thread::id ran_on;
};

// Reads one byte and posts it as a private message to its own thread's queue.
void on_ready(void* context, int fd, short revents) {
  // Records revents and the thread it ran on; on POLLNVAL nothing is read and 0 is posted.
  auto* s = static_cast<source_state*>(context);
  s->told.push_back(revents);
  s->ran_on = std::this_thread::get_id();
  unsigned char byte = 0;
  if (revents & POLLIN) {
    if (read(fd, &byte, 1) != 1) byte = 0;
  }
  // Posts to this thread's own queue with no window, the byte as wParam and 1 as lParam.
  wincore_queue_post(wincore_queue_self(), 0, s->private_message, byte, 1);
  // Removes the source from inside its own function.
  if (s->remove_after_one) wincore_queue_remove_source(s->token);
}

TEST(Sources, AReadyDescriptorRunsItsFunctionAndThePrivateMessageItsHandler) {
  // Private numbers start at 0xC000; registering the same handler again gives the same number.
  win_word number = wincore_queue_register_private(doubled);
  ASSERT_GE(number, 0xC000u);
  EXPECT_EQ(wincore_queue_register_private(doubled), number);
  win_word other = wincore_queue_register_private(tripled);
  EXPECT_NE(other, number);
  EXPECT_EQ(wincore_queue_private_handler(0, number), doubled);
  EXPECT_EQ(wincore_queue_private_handler(0x10010, number), nullptr) << "a private message has no window";
  EXPECT_EQ(wincore_queue_private_handler(0, 1024), nullptr);
  on_own_thread([&] {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    source_state s;
    s.private_message = number;
    // A nonzero token means the source was taken.
    s.token = wincore_queue_add_source(fds[0], POLLIN, on_ready, &s);
    ASSERT_NE(s.token, 0u);
    // The write comes from another thread while get waits; on_ready still runs on the waiting
    // thread, as ran_on shows.
    std::thread writer([&] { EXPECT_EQ(write(fds[1], "a", 1), 1); });
    message_box box;
    EXPECT_EQ(box.get(), 1u);
    writer.join();
    EXPECT_EQ(box.got(), (call{0, number, 'a', 1}));
    EXPECT_EQ(s.ran_on, std::this_thread::get_id());
    // doubled gives 2 × 97 + 1 = 195 for 'a' and lParam 1, and dispatch passes it back.
    EXPECT_EQ(DispatchMessageA(box.word()), 2u * 'a' + 1);
    wincore_queue_remove_source(s.token);
    close(fds[0]);
    close(fds[1]);
  });
}

TEST(Sources, ARemovedSourceIsNotCalledAgain) {
  win_word number = wincore_queue_register_private(doubled);
  struct row {
    const char* what;
    bool closed;  // the descriptor is closed before the wait: poll reports POLLNVAL
    short told;
  } rows[] = {{"removes itself in its function", false, POLLIN}, {"a closed descriptor", true, POLLNVAL}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    on_own_thread([&] {
      int fds[2];
      ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
      // Two bytes, so the pipe stays readable after on_ready reads one.
      ASSERT_EQ(write(fds[1], "bc", 2), 2);
      source_state s;
      s.private_message = number;
      s.remove_after_one = !r.closed;
      s.token = wincore_queue_add_source(fds[0], POLLIN, on_ready, &s);
      if (r.closed) close(fds[0]);
      message_box box;
      EXPECT_EQ(box.get(), 1u);
      EXPECT_EQ(box.got().message, number);
      // The wait for a timer polls again; the source would be ready still, had it stayed.
      win_word timer = SetTimer(0, 0, 10, 0);
      EXPECT_EQ(box.get(), 1u);
      EXPECT_EQ(box.got().message, WIN_WM_TIMER);
      KillTimer(0, timer);
      // Exactly one call to on_ready, with the revents the row expects.
      EXPECT_EQ(s.told, std::vector<short>{r.told});
      if (!r.closed) close(fds[0]);
      close(fds[1]);
    });
  }
}

TEST(Sources, AQueueTakesSixteen) {
  on_own_thread([&] {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    std::vector<uint32_t> tokens;
    // Sixteen sources on the same descriptor are all accepted.
    for (int i = 0; i < 16; i++) tokens.push_back(wincore_queue_add_source(fds[0], POLLIN, on_ready, nullptr));
    for (uint32_t t : tokens) EXPECT_NE(t, 0u);
    // The seventeenth is refused with 0; removing one frees a place for another.
    EXPECT_EQ(wincore_queue_add_source(fds[0], POLLIN, on_ready, nullptr), 0u);
    wincore_queue_remove_source(tokens[3]);
    EXPECT_NE(wincore_queue_add_source(fds[0], POLLIN, on_ready, nullptr), 0u);
    // A negative descriptor is refused.
    EXPECT_EQ(wincore_queue_add_source(-1, POLLIN, on_ready, nullptr), 0u);
    close(fds[0]);
    close(fds[1]);
  });
}

}  // namespace
