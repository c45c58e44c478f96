// The server side: class registrations, their listening sockets, the connections of clients
// and the stub that runs clients' calls on the objects.
//
// Threads: everything here belongs to the thread that called CoRegisterClassObject (which
// must have called OleInitialize). Its listeners and connections are sources of that thread's
// message queue (wincore_queue.h): while GetMessageA waits, a source function accepts
// connections and reads what arrived, without calling any program code; a whole request
// posts a private message, and the request runs when DispatchMessageA hands that message to
// on_private. So the objects' methods, which may be Prolog callbacks, run only inside
// DispatchMessageA, on that thread. The state is the thread's own (its thread_record): no
// lock is needed, and none is ever held while an object runs.
//
// Re-entrance: an object's method may do anything a program may, on this very thread:
// revoke a registration (the Prolog server revokes its class inside CreateInstance), call
// OleUninitialize, or run a message loop of its own that dispatches further requests (of
// other connections: a connection's next request cannot come before its reply). So nothing
// is kept across a call into an object but ids and pointers to connections, which stay
// allocated while they are busy (`busy` counts the handlers working on one); tables are looked
// up again afterwards.
//
// The stub: each connection has its table of object ids. An entry is an object as handed out
// to that client as one interface (IUnknown, IClassFactory or IDispatch) and the references
// the client holds on it; each reference is one the stub holds on the object for the client.
// The same object as the same interface gets the same id while the client holds it; ids are
// never reused, so a proxy that was released to 0 can never reach an object again. A call on
// an unknown id, a method beyond the interface, or a Release without a held reference never
// reaches the object: CO_E_OBJNOTCONNECTED. Every pointer an object is given is a block the
// stub made in low memory; an object in an argument is the object of a live entry of the
// same connection. When a client goes away, the stub Releases everything it still held.
//
// A request that cannot be read (short, over-long, of an unknown kind or with trailing bytes)
// closes the connection: the client broke the protocol.
#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "ole32_internal.h"
#include "wincore_queue.h"

namespace ole32 {
namespace {

constexpr uint32_t kUnused = 0;

struct listener {
  int fd = -1;
  uint32_t token = 0;
  bool single_shot = false;  // closed after the first class request that came through it
  dev_t dev = 0;             // the socket file as bound: only that file is ever unlinked
  ino_t ino = 0;
  char path[sizeof(sockaddr_un::sun_path)] = {};
};

struct registration {
  uint32_t cookie = 0;
  WIN_GUID clsid{};
  win_word object = 0;  // the class object, with the reference taken at registration
  bool multi = false;
  bool used = false;  // a single-use class whose one client has asked for it
  listener listeners[2];
};

struct stub_entry {
  uint32_t id;
  win_word object;
  int kind;
  uint32_t refs;  // references the client holds: never 0 in the table
};

struct connection {
  uint32_t id = 0;
  int fd = -1;
  uint32_t token = 0;
  uint32_t cookie = 0;  // the registration it came through
  int listener_index = 0;
  // Reading: the 4-byte length, then the body.
  unsigned char header[4] = {};
  size_t header_have = 0;
  std::string body;
  size_t body_have = 0;
  bool in_body = false;
  bool frame_ready = false;     // a whole request waits for on_private
  bool message_posted = false;  // a private message for it is in the queue
  bool message_due = false;     // one should be, but the queue was full
  bool eof = false;             // gone, or broke the protocol: read no more, release, close
  bool dropped = false;         // OleUninitialize: close without releasing
  int busy = 0;
  std::vector<stub_entry> entries;
  uint32_t last_id = 0;
};

struct thread_state {
  wincore_queue_id queue = 0;
  std::vector<registration*> registrations;
  std::vector<connection*> connections;
  uint32_t last_connection = 0;
};

// The calling thread's state, or null when it has none yet.
thread_state* self() {
  thread_record* r = thread_self(false);
  return r ? static_cast<thread_state*>(r->server) : nullptr;
}
std::atomic<uint32_t> last_cookie{0};
std::atomic<win_word> private_message{0};

win_word on_private(win_word wParam, win_word lParam);

// The calling thread's state, made on first use; null when its queue cannot be had.
thread_state* state() {
  if (thread_state* t = self()) return t;
  thread_record* record = thread_self(true);
  if (!record) return nullptr;
  win_word message = private_message.load(std::memory_order_acquire);
  if (!message) {
    message = wincore_queue_register_private(on_private);
    if (!message) return nullptr;
    private_message.store(message, std::memory_order_release);
  }
  wincore_queue_id queue = wincore_queue_self();
  if (!queue) return nullptr;
  thread_state* t = new thread_state;
  t->queue = queue;
  record->server = t;
  return t;
}

registration* find_registration(uint32_t cookie) {
  if (!self()) return nullptr;
  for (registration* r : self()->registrations)
    if (r->cookie == cookie) return r;
  return nullptr;
}

connection* find_connection(uint32_t id) {
  if (!self()) return nullptr;
  for (connection* c : self()->connections)
    if (c->id == id) return c;
  return nullptr;
}

// ---- listeners -----------------------------------------------------------------------------
void close_listener(listener* l) {
  if (l->fd < 0) return;
  wincore_queue_remove_source(l->token);
  l->token = 0;
  struct stat st;
  if (lstat(l->path, &st) == 0 && st.st_dev == l->dev && st.st_ino == l->ino) unlink(l->path);
  close(l->fd);
  l->fd = -1;
}

void close_listeners(registration* r) {
  for (listener& l : r->listeners) close_listener(&l);
}

// Binds and listens at `path`. EADDRINUSE when a file is there that a live listener serves;
// a file nobody listens at is a leftover and is replaced.
int bind_listener(const char* path, listener* l) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  if (n == 0 || n >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, path, n + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return errno;
  for (int attempt = 0;; attempt++) {
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    int e = errno;
    if (e != EADDRINUSE || attempt > 0) {
      close(fd);
      return e;
    }
    int probe = connect_path(path);
    if (probe >= 0) {
      close(probe);
      close(fd);
      return EADDRINUSE;
    }
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISSOCK(st.st_mode) || unlink(path) != 0) {
      close(fd);
      return EADDRINUSE;
    }
  }
  struct stat st;
  if (listen(fd, 16) != 0 || lstat(path, &st) != 0) {
    int e = errno;
    unlink(path);
    close(fd);
    return e;
  }
  l->fd = fd;
  l->dev = st.st_dev;
  l->ino = st.st_ino;
  std::memcpy(l->path, path, n + 1);
  return 0;
}

void on_listener(void* context, int fd, short revents);
void on_connection(void* context, int fd, short revents);

// The context of a listener's source: its registration's cookie and its index.
void* listener_context(uint32_t cookie, int index) {
  return reinterpret_cast<void*>(static_cast<uintptr_t>(cookie) * 2 + static_cast<uintptr_t>(index));
}

// ---- private messages ----------------------------------------------------------------------
void request_message(connection* c) {
  if (c->message_posted) return;
  if (wincore_queue_post(self()->queue, 0, private_message.load(std::memory_order_acquire), c->id, 0)) {
    c->message_posted = true;
    c->message_due = false;
  } else {
    c->message_due = true;
  }
}

// Messages that a full queue refused before.
void retry_due_messages() {
  if (!self()) return;
  for (connection* c : self()->connections)
    if (c->message_due) request_message(c);
}

// ---- reading -------------------------------------------------------------------------------
// No more reading: the client is gone, or sent what the protocol does not allow. The handler
// releases what it held once nothing is busy with it.
void mark_eof(connection* c) {
  if (c->eof) return;
  c->eof = true;
  wincore_queue_remove_source(c->token);
  c->token = 0;
  request_message(c);
}

void read_available(connection* c) {
  while (!c->eof) {
    if (c->frame_ready || c->busy) {
      // A request is waiting or running: the client must wait for its reply, so anything
      // that comes now is the end of the stream or a fault.
      char extra;
      ssize_t r = recv(c->fd, &extra, 1, MSG_DONTWAIT);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      mark_eof(c);
      return;
    }
    char* to;
    size_t want;
    if (!c->in_body) {
      to = reinterpret_cast<char*>(c->header) + c->header_have;
      want = 4 - c->header_have;
    } else {
      to = &c->body[c->body_have];
      want = c->body.size() - c->body_have;
    }
    ssize_t r = recv(c->fd, to, want, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (r <= 0) {
      mark_eof(c);
      return;
    }
    if (!c->in_body) {
      c->header_have += static_cast<size_t>(r);
      if (c->header_have < 4) continue;
      uint32_t n;
      std::memcpy(&n, c->header, 4);
      if (n == 0 || n > kMaxFrame) {
        mark_eof(c);
        return;
      }
      c->body.assign(n, '\0');
      c->body_have = 0;
      c->in_body = true;
    } else {
      c->body_have += static_cast<size_t>(r);
      if (c->body_have < c->body.size()) continue;
      c->in_body = false;
      c->header_have = 0;
      c->frame_ready = true;
      request_message(c);
    }
  }
}

void on_connection(void* context, int fd, short) {
  connection* c = find_connection(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(context)));
  if (c && c->fd == fd && !c->eof && !c->dropped) read_available(c);
  retry_due_messages();
}

bool add_connection(int fd, uint32_t cookie, int index) {
  connection* c = new connection;
  c->id = ++self()->last_connection;
  c->fd = fd;
  c->cookie = cookie;
  c->listener_index = index;
  c->token = wincore_queue_add_source(fd, POLLIN, on_connection, reinterpret_cast<void*>(static_cast<uintptr_t>(c->id)));
  if (!c->token) {  // the queue watches as many descriptors as it can
    delete c;
    return false;
  }
  self()->connections.push_back(c);
  return true;
}

void on_listener(void* context, int fd, short revents) {
  uintptr_t word = reinterpret_cast<uintptr_t>(context);
  uint32_t cookie = static_cast<uint32_t>(word / 2);
  int index = static_cast<int>(word % 2);
  registration* r = find_registration(cookie);
  if (!r || r->listeners[index].fd != fd) return;
  if ((revents & (POLLERR | POLLHUP)) && !(revents & POLLIN)) {
    close_listener(&r->listeners[index]);
    return;
  }
  for (;;) {
    int c = accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      // Out of descriptors or memory: the listener would be ready again at once, and the wait
      // would spin. It is closed; the class stays registered for the clients it has.
      close_listener(&r->listeners[index]);
      break;
    }
    if (!peer_is_us(c) || !add_connection(c, cookie, index)) close(c);
  }
  retry_due_messages();
}

// ---- the stub ------------------------------------------------------------------------------
stub_entry* find_entry(connection* c, uint32_t id) {
  for (stub_entry& e : c->entries)
    if (e.id == id) return &e;
  return nullptr;
}

// Hands `object` (with one reference, now the client's) out as `kind`: its id.
uint32_t hand_out(connection* c, win_word object, int kind) {
  for (stub_entry& e : c->entries)
    if (e.object == object && e.kind == kind) {
      e.refs++;
      return e.id;
    }
  c->entries.push_back(stub_entry{++c->last_id, object, kind, 1});
  return c->last_id;
}

void drop_entry(connection* c, uint32_t id) {
  for (size_t i = 0; i < c->entries.size(); i++)
    if (c->entries[i].id == id) {
      c->entries.erase(c->entries.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

// Blocks in low memory that live for one call.
class low_blocks {
 public:
  ~low_blocks() {
    for (void* b : blocks_) wincore_free(b);
  }
  // A zero-filled block; null when no low memory is left.
  void* get(size_t bytes) {
    void* b = wincore_alloc(bytes);
    if (b) blocks_.push_back(b);
    return b;
  }
  win_word guid(const WIN_GUID& g) {
    void* b = get(sizeof g);
    if (b) std::memcpy(b, &g, sizeof g);
    return wincore_word(b);
  }

 private:
  std::vector<void*> blocks_;
};

// The reply being built: the result word and whether the method's results follow.
struct reply {
  frame_out out;
  size_t result_at;
  size_t payload_at;
  reply() {
    out.u32(kReply);
    result_at = out.mark();
    out.u32(0);
    payload_at = out.mark();
    out.u32(0);
  }
  void result(win_hresult hr) { out.set_u32(result_at, static_cast<uint32_t>(hr)); }
  void with_payload() { out.set_u32(payload_at, 1); }
};

// An interface pointer handed out in an answer (a QueryInterface, CreateInstance or class
// request): its id, or 0 when the call failed or gave no pointer. A failed call's pointer is
// not one the caller owns and is ignored.
uint32_t answer_pointer(connection* c, win_hresult hr, win_word cell, int kind) {
  win_word p = load_word(cell);
  return hr >= 0 && p ? hand_out(c, p, kind) : 0;
}

void serve_class(connection* c, frame_in& in, reply* rp, bool* malformed) {
  uint32_t version = in.u32();
  WIN_GUID clsid = in.guid();
  if (!in.at_end() || version != kVersion) {
    *malformed = true;
    return;
  }
  rp->with_payload();
  registration* r = find_registration(c->cookie);
  win_hresult hr;
  uint32_t id = 0;
  if (!r || r->used) {
    hr = WIN_CO_E_SERVER_STOPPING;
  } else if (!guid_equal(r->clsid, clsid)) {
    hr = WIN_REGDB_E_CLASSNOTREG;
  } else {
    if (!r->multi) {
      r->used = true;
      close_listeners(r);
    } else if (r->listeners[c->listener_index].single_shot) {
      close_listener(&r->listeners[c->listener_index]);
    }
    win_word object = r->object;
    low_blocks low;
    win_word riid = low.guid(WIN_IID_ICLASSFACTORY);
    void* cell = low.get(4);
    if (!riid || !cell) {
      hr = WIN_E_OUTOFMEMORY;
    } else {
      hr = static_cast<win_hresult>(call_method(object, WIN_METHOD_QUERYINTERFACE, riid, wincore_word(cell)));
      id = answer_pointer(c, hr, wincore_word(cell), kIClassFactory);
    }
  }
  rp->result(hr);
  rp->out.u32(id);
}

// The arguments of an Invoke made ready for the object.
struct invoke_args {
  WIN_DISPPARAMS* params = nullptr;
  std::vector<win_word> bstrs;  // made here, freed here (whatever the object did to rgvarg)
  int64_t bad = -1;             // the rgvarg index of an object the client may not pass
  win_hresult failure = WIN_S_OK;
  ~invoke_args() {
    for (win_word b : bstrs) SysFreeString(b);
  }
};

bool read_invoke_args(connection* c, frame_in& in, uint32_t count, uint32_t named, low_blocks* low,
                      invoke_args* a) {
  a->params = static_cast<WIN_DISPPARAMS*>(low->get(sizeof(WIN_DISPPARAMS)));
  WIN_VARIANT* args = count ? static_cast<WIN_VARIANT*>(low->get(sizeof(WIN_VARIANT) * count)) : nullptr;
  win_long* ids = named ? static_cast<win_long*>(low->get(sizeof(win_long) * named)) : nullptr;
  if (!a->params || (count && !args) || (named && !ids)) {
    a->failure = WIN_E_OUTOFMEMORY;
    return false;
  }
  for (uint32_t i = 0; i < count; i++) {
    uint16_t vt = in.u16();
    if (!in.ok() || !variant_type_crosses(vt)) return false;
    WIN_VARIANT v{};
    if (is_object_type(vt)) {
      uint32_t id = in.u32();
      v.vt = vt;
      if (id) {
        stub_entry* e = find_entry(c, id);
        if (e && (vt == WIN_VT_UNKNOWN || e->kind == kIDispatch)) v.punkVal = e->object;
        else if (a->bad < 0) a->bad = i;
      }
    } else if (!get_plain_variant(in, vt, &v)) {
      if (!in.ok()) return false;
      a->failure = WIN_E_OUTOFMEMORY;
    }
    if (vt == WIN_VT_BSTR && v.bstrVal) a->bstrs.push_back(v.bstrVal);
    args[i] = v;
  }
  for (uint32_t i = 0; i < named; i++) ids[i] = static_cast<win_long>(in.u32());
  a->params->rgvarg = wincore_word(args);
  a->params->rgdispidNamedArgs = wincore_word(ids);
  a->params->cArgs = count;
  a->params->cNamedArgs = named;
  return in.ok();
}

// The Invoke result VARIANT into the reply; an object in it becomes an entry, taking the
// VARIANT's reference. A type that cannot cross is reported as DISP_E_BADVARTYPE.
void put_result_variant(connection* c, WIN_VARIANT* v, reply* rp, win_hresult* hr) {
  if (is_object_type(v->vt)) {
    rp->out.u16(v->vt);
    rp->out.u32(v->punkVal ? hand_out(c, v->punkVal, v->vt == WIN_VT_DISPATCH ? kIDispatch : kIUnknown) : 0);
  } else if (!put_plain_variant(rp->out, *v)) {
    rp->out.u16(WIN_VT_EMPTY);
    if (*hr >= 0) *hr = WIN_DISP_E_BADVARTYPE;
    return;  // not ours to free: its type is unknown
  }
  if (v->vt == WIN_VT_BSTR) SysFreeString(v->bstrVal);
  *v = WIN_VARIANT{};
}

void put_excepinfo(frame_out& out, WIN_EXCEPINFO* e) {
  WIN_EXCEPINFO zero{};
  if (!e) e = &zero;
  out.u16(e->wCode);
  out.u32(e->dwHelpContext);
  out.u32(static_cast<uint32_t>(e->scode));
  put_bstr(out, e->bstrSource);
  put_bstr(out, e->bstrDescription);
  put_bstr(out, e->bstrHelpFile);
  SysFreeString(e->bstrSource);
  SysFreeString(e->bstrDescription);
  SysFreeString(e->bstrHelpFile);
  *e = WIN_EXCEPINFO{};
}

void serve_invoke(connection* c, win_word object, frame_in& in, reply* rp, bool* malformed) {
  win_long dispid = static_cast<win_long>(in.u32());
  WIN_GUID riid = in.guid();
  win_word lcid = in.u32();
  win_word flags = in.u32();
  uint32_t count = in.u32();
  uint32_t named = in.u32();
  if (!in.ok() || count > kMaxItems || named > count) {
    *malformed = true;
    return;
  }
  low_blocks low;
  invoke_args a;
  if (!read_invoke_args(c, in, count, named, &low, &a) && a.failure == WIN_S_OK) {
    *malformed = true;
    return;
  }
  uint32_t given = in.u32();
  if (!in.at_end() && a.failure == WIN_S_OK) {
    *malformed = true;
    return;
  }
  rp->with_payload();
  win_hresult hr = a.failure;
  win_word arg_error = 0;
  if (hr == WIN_S_OK && a.bad >= 0) {
    hr = WIN_DISP_E_TYPEMISMATCH;
    arg_error = static_cast<win_word>(a.bad);
  }
  WIN_VARIANT* result = nullptr;
  WIN_EXCEPINFO* excep = nullptr;
  win_word* arg_err = nullptr;
  win_word riid_block = 0;
  if (hr == WIN_S_OK) {
    riid_block = low.guid(riid);
    result = (given & 1) ? static_cast<WIN_VARIANT*>(low.get(sizeof(WIN_VARIANT))) : nullptr;
    excep = (given & 2) ? static_cast<WIN_EXCEPINFO*>(low.get(sizeof(WIN_EXCEPINFO))) : nullptr;
    arg_err = (given & 4) ? static_cast<win_word*>(low.get(4)) : nullptr;
    if (!riid_block || ((given & 1) && !result) || ((given & 2) && !excep) || ((given & 4) && !arg_err))
      hr = WIN_E_OUTOFMEMORY;
  }
  if (hr == WIN_S_OK) {
    hr = static_cast<win_hresult>(call_method(object, WIN_METHOD_INVOKE, static_cast<win_word>(dispid), riid_block,
                                              lcid, flags, wincore_word(a.params), wincore_word(result),
                                              wincore_word(excep), wincore_word(arg_err)));
    if (arg_err) arg_error = *arg_err;
  }
  WIN_VARIANT empty{};
  put_result_variant(c, result ? result : &empty, rp, &hr);
  put_excepinfo(rp->out, excep);
  rp->out.u32(arg_error);
  rp->result(hr);
}

void serve_names(win_word object, frame_in& in, reply* rp, bool* malformed) {
  WIN_GUID riid = in.guid();
  uint32_t count = in.u32();
  if (!in.ok() || count > kMaxItems) {
    *malformed = true;
    return;
  }
  low_blocks low;
  win_word* names = count ? static_cast<win_word*>(low.get(4 * size_t{count})) : nullptr;
  bool memory = !count || names;
  for (uint32_t i = 0; i < count; i++) {
    const unsigned char* units;
    uint32_t n;
    bool null;
    if (!in.string(&units, &n, &null)) {
      *malformed = true;
      return;
    }
    // A null name reaches the object as an empty one: it gets no null pointer from here.
    (void)null;
    if (!memory) continue;
    void* name = low.get((size_t{n} + 1) * 2);
    if (!name) {
      memory = false;
      continue;
    }
    std::memcpy(name, units, size_t{n} * 2);
    names[i] = wincore_word(name);
  }
  win_word lcid = in.u32();
  uint32_t given = in.u32();
  if (!in.at_end()) {
    *malformed = true;
    return;
  }
  rp->with_payload();
  // The DISPID array is always the stub's, whatever `given` says: an object must never get
  // null to write to. Only the client's choice of getting them back follows `given`.
  win_word riid_block = low.guid(riid);
  win_long* ids = count ? static_cast<win_long*>(low.get(4 * size_t{count})) : nullptr;
  if (!memory || !riid_block || (count && !ids)) {
    rp->result(WIN_E_OUTOFMEMORY);
    rp->out.u32(0);
    return;
  }
  for (uint32_t i = 0; i < count && ids; i++) ids[i] = WIN_DISPID_UNKNOWN;
  win_hresult hr = static_cast<win_hresult>(call_method(object, WIN_METHOD_GETIDSOFNAMES, riid_block,
                                                        wincore_word(names), count, lcid, wincore_word(ids)));
  rp->result(hr);
  uint32_t out_count = (given & 1) ? count : 0;
  rp->out.u32(out_count);
  for (uint32_t i = 0; i < out_count; i++) rp->out.u32(ids ? static_cast<uint32_t>(ids[i]) : 0);
}

void serve_call(connection* c, frame_in& in, reply* rp, bool* malformed) {
  uint32_t id = in.u32();
  uint32_t method = in.u32();
  if (!in.ok()) {
    *malformed = true;
    return;
  }
  stub_entry* e = find_entry(c, id);
  if (!e || method >= kMethodCounts[e->kind]) {
    rp->result(WIN_CO_E_OBJNOTCONNECTED);
    return;
  }
  win_word object = e->object;
  int kind = e->kind;
  low_blocks low;
  if (method == WIN_METHOD_QUERYINTERFACE ||
      (kind == kIClassFactory && method == WIN_METHOD_CREATEINSTANCE)) {
    uint32_t outer_flag = method == WIN_METHOD_CREATEINSTANCE ? in.u32() : 0;
    WIN_GUID riid = in.guid();
    if (!in.at_end()) {
      *malformed = true;
      return;
    }
    rp->with_payload();
    int wanted = kind_of_iid(riid);
    win_hresult hr;
    uint32_t out_id = 0;
    win_word riid_block = low.guid(riid);
    void* cell = low.get(4);
    win_word outer = outer_flag ? stand_in_outer() : 0;
    if (wanted < 0) {
      hr = WIN_E_NOINTERFACE;  // it could not cross: the object is not asked
    } else if (!riid_block || !cell || (outer_flag && !outer)) {
      hr = WIN_E_OUTOFMEMORY;
    } else {
      hr = method == WIN_METHOD_QUERYINTERFACE
               ? static_cast<win_hresult>(call_method(object, method, riid_block, wincore_word(cell)))
               : static_cast<win_hresult>(call_method(object, method, outer, riid_block, wincore_word(cell)));
      out_id = answer_pointer(c, hr, wincore_word(cell), wanted);
    }
    rp->result(hr);
    rp->out.u32(out_id);
    return;
  }
  if (method == WIN_METHOD_ADDREF || method == WIN_METHOD_RELEASE) {
    if (!in.at_end()) {
      *malformed = true;
      return;
    }
    rp->with_payload();
    // The count changes before the call: a Release that brings it to 0 ends the id at once,
    // whatever the object does meanwhile.
    uint32_t refs = method == WIN_METHOD_ADDREF ? ++e->refs : --e->refs;
    if (refs == 0) drop_entry(c, id);
    rp->result(static_cast<win_hresult>(call_method(object, method)));
    rp->out.u32(refs);
    return;
  }
  if (kind == kIClassFactory) {  // LockServer
    win_word lock = in.u32();
    if (!in.at_end()) {
      *malformed = true;
      return;
    }
    rp->result(static_cast<win_hresult>(call_method(object, WIN_METHOD_LOCKSERVER, lock)));
    return;
  }
  switch (method) {
    case WIN_METHOD_GETTYPEINFOCOUNT: {
      uint32_t given = in.u32();
      if (!in.at_end()) {
        *malformed = true;
        return;
      }
      (void)given;  // the out-cell is always the stub's: an object must never get null to write to
      rp->with_payload();
      void* cell = low.get(4);
      if (!cell) {
        rp->result(WIN_E_OUTOFMEMORY);
        rp->out.u32(0);
        return;
      }
      rp->result(static_cast<win_hresult>(call_method(object, method, wincore_word(cell))));
      rp->out.u32(load_word(wincore_word(cell)));
      return;
    }
    case WIN_METHOD_GETTYPEINFO:
      // Type information cannot cross; the object is not asked.
      rp->result(WIN_E_NOTIMPL);
      return;
    case WIN_METHOD_GETIDSOFNAMES:
      serve_names(object, in, rp, malformed);
      return;
    default:
      serve_invoke(c, object, in, rp, malformed);
      return;
  }
}

// Runs the request waiting on `c` and sends its reply. False when the request is malformed.
bool serve(connection* c, const std::string& body) {
  frame_in in(body.data(), body.size());
  reply rp;
  bool malformed = false;
  uint32_t kind = in.u32();
  if (kind == kClassRequest) serve_class(c, in, &rp, &malformed);
  else if (kind == kCallRequest) serve_call(c, in, &rp, &malformed);
  else malformed = true;
  if (malformed) return false;
  if (c->fd < 0 || c->eof) return true;  // nobody to answer
  const std::string* frame;
  reply too_large;
  if (!rp.out.finish(&frame)) {
    // Results over the frame limit (a huge string) do not cross; the call fails instead. An
    // object handed out in them stays in the table until the client goes.
    too_large.result(WIN_E_OUTOFMEMORY);
    too_large.out.finish(&frame);
  }
  if (!send_all(c->fd, frame->data(), frame->size(), activation_timeout_seconds() * 1000)) mark_eof(c);
  return true;
}

// Frees a connection nothing is busy with.
void destroy(connection* c) {
  if (self()) {
    std::vector<connection*>& list = self()->connections;
    for (size_t i = 0; i < list.size(); i++)
      if (list[i] == c) {
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
        break;
      }
  }
  if (c->token) wincore_queue_remove_source(c->token);
  if (c->fd >= 0) close(c->fd);
  delete c;
}

// The client is gone: release what it held, newest first, then forget the connection.
void release_all(connection* c) {
  c->busy++;
  while (!c->dropped && !c->entries.empty()) {
    stub_entry& e = c->entries.back();
    win_word object = e.object;
    if (--e.refs == 0) c->entries.pop_back();
    call_method(object, WIN_METHOD_RELEASE);
  }
  c->busy--;
}

void work_on(connection* c) {
  c->busy++;
  while (c->frame_ready && !c->dropped) {
    std::string body;
    body.swap(c->body);
    c->frame_ready = false;
    if (!serve(c, body)) mark_eof(c);
  }
  c->busy--;
  if (c->busy > 0) return;
  if (c->eof && !c->dropped) release_all(c);
  if (c->busy == 0 && (c->eof || c->dropped)) destroy(c);
}

win_word on_private(win_word wParam, win_word) {
  connection* c = find_connection(wParam);
  if (c) {
    c->message_posted = false;
    if (c->busy == 0) work_on(c);
  }
  retry_due_messages();
  return 0;
}

}  // namespace

win_word registered_here(const WIN_GUID& clsid) {
  if (!self()) return 0;
  for (registration* r : self()->registrations)
    if (guid_equal(r->clsid, clsid) && !r->used) return r->object;
  return 0;
}

void server_thread_shutdown() {
  if (!self()) return;
  for (registration* r : self()->registrations) close_listeners(r);
  std::vector<connection*> list = self()->connections;
  for (connection* c : list) {
    c->dropped = true;
    if (c->token) wincore_queue_remove_source(c->token);
    c->token = 0;
    if (c->fd >= 0) close(c->fd);
    c->fd = -1;
    if (c->busy == 0) destroy(c);
  }
}

}  // namespace ole32

using namespace ole32;

WIN_EXPORT win_hresult CoRegisterClassObject(win_word rclsid, win_word pUnk, win_word dwClsContext, win_word flags,
                                             win_word lpdwRegister) {
  if (!rclsid || !pUnk || !lpdwRegister) return WIN_E_INVALIDARG;
  if (!thread_initialized()) return WIN_CO_E_NOTINITIALIZED;
  // Only local servers exist here; REGCLS_MULTI_SEPARATE (2) is served as multi-use, and the
  // suspended and surrogate kinds do not exist.
  if (!(dwClsContext & WIN_CLSCTX_LOCAL_SERVER) || (flags & ~3u)) return WIN_E_INVALIDARG;
  thread_state* t = state();
  if (!t) return WIN_E_OUTOFMEMORY;
  registration* r = new registration;
  std::memcpy(&r->clsid, wincore_ptr<const void>(rclsid), sizeof r->clsid);
  r->multi = flags != WIN_REGCLS_SINGLEUSE;
  char folder[4096];
  if (!runtime_folder(folder, sizeof folder)) {
    delete r;
    return WIN_E_ACCESSDENIED;
  }
  // The socket a client that started this process waits for; it serves that one client.
  char rendezvous[sizeof(sockaddr_un::sun_path)];
  int got = take_rendezvous(rendezvous, sizeof rendezvous);
  win_hresult hr = WIN_S_OK;
  if (got < 0) {
    hr = WIN_E_FILENAME_TOO_LONG;
  } else if (got > 0) {
    // Only a socket right in the runtime folder: the variable must not make us bind elsewhere.
    size_t n = std::strlen(folder);
    if (std::strncmp(rendezvous, folder, n) != 0 || rendezvous[n] != '/' || !rendezvous[n + 1] ||
        std::strchr(rendezvous + n + 1, '/'))
      hr = WIN_E_ACCESSDENIED;
    else if (int e = bind_listener(rendezvous, &r->listeners[0]))
      hr = e == ENAMETOOLONG ? WIN_E_FILENAME_TOO_LONG : WIN_E_ACCESSDENIED;
    r->listeners[0].single_shot = true;
  }
  // The class's own socket, where clients look first: for a server started by hand, and for
  // a multi-use server's later clients.
  if (hr == WIN_S_OK && (got == 0 || r->multi)) {
    char text[39], name[64], path[sizeof(sockaddr_un::sun_path)];
    guid_text(r->clsid, text);
    std::snprintf(name, sizeof name, "%s.sock", text);
    if (!socket_path(folder, name, path, sizeof path)) {
      hr = WIN_E_FILENAME_TOO_LONG;
    } else if (int e = bind_listener(path, &r->listeners[1])) {
      // A multi-use server started for a client still serves it when another process
      // already serves the class's socket.
      if (got == 0) hr = e == EADDRINUSE ? WIN_E_ALREADY_EXISTS : WIN_E_ACCESSDENIED;
    }
    r->listeners[1].single_shot = !r->multi;
  }
  r->cookie = ++last_cookie;
  for (int i = 0; i < 2 && hr == WIN_S_OK; i++) {
    listener& l = r->listeners[i];
    if (l.fd < 0) continue;
    l.token = wincore_queue_add_source(l.fd, POLLIN, on_listener, listener_context(r->cookie, i));
    if (!l.token) hr = WIN_E_OUTOFMEMORY;
  }
  if (hr != WIN_S_OK) {
    close_listeners(r);
    delete r;
    return hr;
  }
  r->object = pUnk;
  t->registrations.push_back(r);
  uint32_t cookie = r->cookie;
  call_method(pUnk, WIN_METHOD_ADDREF);
  store_word(lpdwRegister, cookie);
  return WIN_S_OK;
}

WIN_EXPORT win_hresult CoRevokeClassObject(win_word dwRegister) {
  if (!self() || dwRegister == kUnused) return WIN_CO_E_OBJNOTREG;
  std::vector<registration*>& list = self()->registrations;
  for (size_t i = 0; i < list.size(); i++) {
    registration* r = list[i];
    if (r->cookie != dwRegister) continue;
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    close_listeners(r);
    win_word object = r->object;
    delete r;
    call_method(object, WIN_METHOD_RELEASE);
    return WIN_S_OK;
  }
  return WIN_CO_E_OBJNOTREG;
}
