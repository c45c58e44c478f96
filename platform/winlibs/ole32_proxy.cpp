// The client side: connections to servers and the proxies that stand for their objects.
//
// A proxy is a low record (its first word the word of a vtable of low jump stubs to the
// functions here) and an entry of the proxy table, in ordinary memory, that names its
// connection, the object id it stands for there and the interface. Nothing is trusted from the
// record but its address: a method looks its `this` up in the table.
//
// Counts: every call goes to the server, AddRef and Release included, and answers what the
// server's object answered. Each proxy mirrors the references the stub holds for this client
// on its id (the stub reports the count after every AddRef and Release); the same id always
// gives the same proxy. A proxy whose count reached 0 stays allocated and answers
// CO_E_OBJNOTCONNECTED: its id is never handed out again. When no proxy of a connection holds
// a reference the connection is closed.
//
// Calls: one at a time on a connection. The call lock is held from the request's sending to
// its reply's reading, and never around program code: while it waits, the calling thread
// runs nothing else, so a server that calls back into its client's process through another
// connection whose server waits here would wait for ever (there is no such path in the
// automation server; a server never calls objects of its client, since no client object
// crosses). A connection that fails (the peer gone, a reply that cannot be read) is dead:
// every later call on its proxies answers RPC_E_DISCONNECTED at once.
//
// Lock order: a connection's call lock, then the table lock; the table lock is held only
// briefly and never around I/O.
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <unordered_map>

#include "ole32_internal.h"

namespace ole32 {
namespace {

struct connection;

struct proxy {
  win_word address;
  connection* conn;
  uint32_t id;
  int kind;
  uint32_t held;  // the stub's count for the id, as last reported
};

struct connection {
  pthread_mutex_t call_lock = PTHREAD_MUTEX_INITIALIZER;
  int fd = -1;        // under call_lock; -1 once closed
  bool dead = false;  // under call_lock
  uint64_t held = 0;  // under the table lock: the sum of its proxies' counts
  std::unordered_map<uint32_t, proxy*> by_id;  // under the table lock
};

pthread_mutex_t table_lock = PTHREAD_MUTEX_INITIALIZER;
std::unordered_map<win_word, proxy*>* proxies = nullptr;  // by record address

pthread_once_t code_once = PTHREAD_ONCE_INIT;
bool code_ready = false;
win_word vtables[3];
win_word outer_record = 0;

// ---- the table -----------------------------------------------------------------------------
// Under the table lock.
proxy* find_proxy(win_word address) {
  auto it = proxies->find(address);
  return it == proxies->end() ? nullptr : it->second;
}

// Under the table lock.
void set_held(proxy* p, uint32_t refs) {
  p->conn->held = p->conn->held - p->held + refs;
  p->held = refs;
}

// The proxy for `id` of connection `c` as `kind`, with one more reference: its address; 0
// when the server gave the id as another interface before (a fault) or no low memory is left.
win_word adopt(connection* c, uint32_t id, int kind) {
  pthread_mutex_lock(&table_lock);
  proxy* p = nullptr;
  auto it = c->by_id.find(id);
  if (it != c->by_id.end()) {
    p = it->second->kind == kind ? it->second : nullptr;
  } else if (win_word* record = static_cast<win_word*>(wincore_alloc(2 * sizeof(win_word)))) {
    record[0] = vtables[kind];
    p = new proxy{wincore_word(record), c, id, kind, 0};
    c->by_id[id] = p;
    (*proxies)[p->address] = p;
  }
  if (p) set_held(p, p->held + 1);
  pthread_mutex_unlock(&table_lock);
  return p ? p->address : 0;
}

// The id that the interface pointer `object` has on connection `c`, or 0 when it is not a
// live proxy of `c` (of the interface a VARIANT of type vt needs).
uint32_t id_on(connection* c, win_word object, uint16_t vt) {
  pthread_mutex_lock(&table_lock);
  proxy* p = find_proxy(object);
  uint32_t id = p && p->conn == c && p->held > 0 && (vt == WIN_VT_UNKNOWN || p->kind == kIDispatch) ? p->id : 0;
  pthread_mutex_unlock(&table_lock);
  return id;
}

// ---- calls ---------------------------------------------------------------------------------
// Under the call lock: no call will use the connection again.
void kill_connection(connection* c) {
  c->dead = true;
  if (c->fd >= 0) close(c->fd);
  c->fd = -1;
}

// One call through a proxy: holds the connection's call lock while it lives.
class call {
 public:
  ~call() {
    if (conn_) pthread_mutex_unlock(&conn_->call_lock);
  }
  // S_OK when the call may go to the server; else what it answers at once.
  win_hresult begin(win_word self) {
    if (!code_ready) return WIN_E_UNEXPECTED;
    pthread_mutex_lock(&table_lock);
    p_ = find_proxy(self);
    win_hresult hr = !p_ ? WIN_E_UNEXPECTED : p_->held == 0 ? WIN_CO_E_OBJNOTCONNECTED : WIN_S_OK;
    connection* c = p_ ? p_->conn : nullptr;
    pthread_mutex_unlock(&table_lock);
    if (hr != WIN_S_OK) return hr;
    pthread_mutex_lock(&c->call_lock);
    conn_ = c;
    // Another thread may have released it meanwhile, or found the connection dead.
    pthread_mutex_lock(&table_lock);
    bool released = p_->held == 0;
    pthread_mutex_unlock(&table_lock);
    if (released) return WIN_CO_E_OBJNOTCONNECTED;
    return c->dead ? WIN_RPC_E_DISCONNECTED : WIN_S_OK;
  }
  proxy* target() const { return p_; }
  connection* conn() const { return conn_; }
  // A request for method `m` of the target: the head is written.
  void start(frame_out* req, unsigned m) const {
    req->u32(kCallRequest);
    req->u32(p_->id);
    req->u32(m);
  }
  // Sends the request and reads the reply up to its method's results. False when the
  // connection failed (it is dead now).
  bool exchange(frame_out* req, std::string* body, frame_in** in, win_hresult* result, bool* payload) {
    const std::string* frame;
    if (!req->finish(&frame) || !send_all(conn_->fd, frame->data(), frame->size(), -1) || !read_frame(conn_->fd, body)) {
      kill_connection(conn_);
      return false;
    }
    reader_ = frame_in(body->data(), body->size());
    uint32_t kind = reader_.u32();
    *result = static_cast<win_hresult>(reader_.u32());
    uint32_t flag = reader_.u32();
    if (!reader_.ok() || kind != kReply || flag > 1) {
      kill_connection(conn_);
      return false;
    }
    *payload = flag == 1;
    *in = &reader_;
    // The stub says the id is gone: so is the proxy.
    if (!*payload && *result == WIN_CO_E_OBJNOTCONNECTED) {
      pthread_mutex_lock(&table_lock);
      set_held(p_, 0);
      pthread_mutex_unlock(&table_lock);
    }
    return true;
  }
  // A reply whose results cannot be read: the server broke the protocol.
  win_hresult fault() {
    kill_connection(conn_);
    return WIN_RPC_E_DISCONNECTED;
  }

 private:
  proxy* p_ = nullptr;
  connection* conn_ = nullptr;
  frame_in reader_{nullptr, 0};
};

// A request too large for one frame is refused before it is sent.
bool fits(const frame_out& req) { return req.body_size() <= kMaxFrame; }

// QueryInterface and CreateInstance: both answer an interface pointer.
win_hresult pointer_call(win_word self, unsigned method, bool outer, win_word riid, win_word ppv) {
  if (!ppv) return WIN_E_POINTER;
  store_word(ppv, 0);
  if (!riid) return WIN_E_INVALIDARG;
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return hr;
  WIN_GUID iid;
  std::memcpy(&iid, wincore_ptr<const void>(riid), sizeof iid);
  int wanted = kind_of_iid(iid);
  if (wanted < 0) return WIN_E_NOINTERFACE;  // no proxy could stand for it
  frame_out req;
  k.start(&req, method);
  if (method == WIN_METHOD_CREATEINSTANCE) req.u32(outer ? 1 : 0);
  req.guid(iid);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return WIN_RPC_E_DISCONNECTED;
  uint32_t id = payload ? in->u32() : 0;
  if (!in->at_end() || (id && hr < 0)) return k.fault();
  // Success without an object (a server object that answered S_OK and no pointer) is no
  // success to the caller, who would call through the null pointer.
  if (!id) return hr < 0 ? hr : method == WIN_METHOD_QUERYINTERFACE ? WIN_E_NOINTERFACE : WIN_E_UNEXPECTED;
  win_word p = adopt(k.conn(), id, wanted);
  if (!p) return k.fault();
  store_word(ppv, p);
  return hr;
}

win_word px_query_interface(win_word self, win_word riid, win_word ppv) {
  return static_cast<win_word>(pointer_call(self, WIN_METHOD_QUERYINTERFACE, false, riid, ppv));
}

win_word count_call(win_word self, unsigned method) {
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return static_cast<win_word>(hr);
  frame_out req;
  k.start(&req, method);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return static_cast<win_word>(WIN_RPC_E_DISCONNECTED);
  if (payload) {
    uint32_t refs = in->u32();
    if (!in->at_end()) return static_cast<win_word>(k.fault());
    pthread_mutex_lock(&table_lock);
    set_held(k.target(), refs);
    bool unused = k.conn()->held == 0;
    pthread_mutex_unlock(&table_lock);
    // Nothing of the server is held any more: the connection ends, and the server, seeing
    // the end, has nothing left to release.
    if (unused && k.conn()->fd >= 0) {
      close(k.conn()->fd);
      k.conn()->fd = -1;
    }
  } else if (!in->at_end()) {
    return static_cast<win_word>(k.fault());
  }
  return static_cast<win_word>(hr);
}

win_word px_add_ref(win_word self) { return count_call(self, WIN_METHOD_ADDREF); }
win_word px_release(win_word self) { return count_call(self, WIN_METHOD_RELEASE); }

win_word px_create_instance(win_word self, win_word outer, win_word riid, win_word ppv) {
  return static_cast<win_word>(pointer_call(self, WIN_METHOD_CREATEINSTANCE, outer != 0, riid, ppv));
}

win_word px_lock_server(win_word self, win_word lock) {
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return static_cast<win_word>(hr);
  frame_out req;
  k.start(&req, WIN_METHOD_LOCKSERVER);
  req.u32(lock);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return static_cast<win_word>(WIN_RPC_E_DISCONNECTED);
  if (!in->at_end()) return static_cast<win_word>(k.fault());
  return static_cast<win_word>(hr);
}

win_word px_type_info_count(win_word self, win_word pctinfo) {
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return static_cast<win_word>(hr);
  if (!pctinfo) return static_cast<win_word>(WIN_E_INVALIDARG);
  frame_out req;
  k.start(&req, WIN_METHOD_GETTYPEINFOCOUNT);
  req.u32(pctinfo ? 1 : 0);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return static_cast<win_word>(WIN_RPC_E_DISCONNECTED);
  uint32_t count = payload ? in->u32() : 0;
  if (!in->at_end()) return static_cast<win_word>(k.fault());
  if (pctinfo && payload) store_word(pctinfo, count);
  return static_cast<win_word>(hr);
}

// Type information cannot cross: no call is made.
win_word px_type_info(win_word self, win_word, win_word, win_word ppTInfo) {
  if (ppTInfo) store_word(ppTInfo, 0);
  call k;
  win_hresult hr = k.begin(self);
  return static_cast<win_word>(hr != WIN_S_OK ? hr : WIN_E_NOTIMPL);
}

// The units of a NUL-terminated wide text, at most `limit` of them: false when it is longer.
bool wide_length(const uint16_t* s, size_t limit, uint32_t* n) {
  size_t i = 0;
  while (s[i]) {
    if (++i > limit) return false;
  }
  *n = static_cast<uint32_t>(i);
  return true;
}

win_word px_ids_of_names(win_word self, win_word riid, win_word rgszNames, win_word cNames, win_word lcid,
                         win_word rgDispId) {
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return static_cast<win_word>(hr);
  if (!riid || cNames > kMaxItems || (cNames && (!rgszNames || !rgDispId)))
    return static_cast<win_word>(WIN_E_INVALIDARG);
  frame_out req;
  k.start(&req, WIN_METHOD_GETIDSOFNAMES);
  WIN_GUID iid;
  std::memcpy(&iid, wincore_ptr<const void>(riid), sizeof iid);
  req.guid(iid);
  req.u32(cNames);
  for (win_word i = 0; i < cNames; i++) {
    win_word name = load_word(rgszNames + 4 * i);
    if (!name) {
      req.null_string();
      continue;
    }
    uint32_t n;
    size_t room = (kMaxFrame - std::min<size_t>(req.body_size(), kMaxFrame)) / 2;
    if (!wide_length(wincore_ptr<const uint16_t>(name), room, &n)) return static_cast<win_word>(WIN_E_INVALIDARG);
    req.units(wincore_ptr<const uint16_t>(name), n);
  }
  req.u32(lcid);
  req.u32(rgDispId ? 1 : 0);
  if (!fits(req)) return static_cast<win_word>(WIN_E_INVALIDARG);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return static_cast<win_word>(WIN_RPC_E_DISCONNECTED);
  uint32_t m = payload ? in->u32() : 0;
  if (m != 0 && m != cNames) return static_cast<win_word>(k.fault());
  std::string ids(size_t{m} * 4, '\0');
  if (m) in->raw(&ids[0], ids.size());
  if (!in->at_end()) return static_cast<win_word>(k.fault());
  if (rgDispId && m) std::memcpy(wincore_ptr<void>(rgDispId), ids.data(), ids.size());
  return static_cast<win_word>(hr);
}

// What an Invoke's reply gives back, read whole before anything is handed to the caller.
struct invoke_results {
  WIN_VARIANT result{};
  uint32_t result_id = 0;  // the object in `result`, by id
  WIN_EXCEPINFO excep{};
  win_word arg_error = 0;
  ~invoke_results() {
    if (result.vt == WIN_VT_BSTR) SysFreeString(result.bstrVal);
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
  }
};

bool read_invoke_results(frame_in& in, invoke_results* r) {
  uint16_t vt = in.u16();
  if (!in.ok() || !variant_type_crosses(vt)) return false;
  if (is_object_type(vt)) {
    r->result.vt = vt;
    r->result_id = in.u32();
  } else if (!get_plain_variant(in, vt, &r->result)) {
    return false;
  }
  r->excep.wCode = in.u16();
  r->excep.dwHelpContext = in.u32();
  r->excep.scode = static_cast<win_hresult>(in.u32());
  bool ok1, ok2, ok3;
  r->excep.bstrSource = get_bstr(in, &ok1);
  r->excep.bstrDescription = get_bstr(in, &ok2);
  r->excep.bstrHelpFile = get_bstr(in, &ok3);
  r->arg_error = in.u32();
  return ok1 && ok2 && ok3 && in.at_end();
}

win_word px_invoke(win_word self, win_word dispIdMember, win_word riid, win_word lcid, win_word wFlags,
                   win_word pDispParams, win_word pVarResult, win_word pExcepInfo, win_word puArgErr) {
  call k;
  win_hresult hr = k.begin(self);
  if (hr != WIN_S_OK) return static_cast<win_word>(hr);
  if (!riid || !pDispParams) return static_cast<win_word>(WIN_E_INVALIDARG);
  WIN_DISPPARAMS params;
  std::memcpy(&params, wincore_ptr<const void>(pDispParams), sizeof params);
  if (params.cArgs > kMaxItems || params.cNamedArgs > params.cArgs || (params.cArgs && !params.rgvarg) ||
      (params.cNamedArgs && !params.rgdispidNamedArgs))
    return static_cast<win_word>(WIN_E_INVALIDARG);
  frame_out req;
  k.start(&req, WIN_METHOD_INVOKE);
  WIN_GUID iid;
  std::memcpy(&iid, wincore_ptr<const void>(riid), sizeof iid);
  req.u32(dispIdMember);
  req.guid(iid);
  req.u32(lcid);
  req.u32(wFlags & 0xFFFF);
  req.u32(params.cArgs);
  req.u32(params.cNamedArgs);
  for (win_word i = 0; i < params.cArgs; i++) {
    WIN_VARIANT v;
    std::memcpy(&v, wincore_ptr<const char>(params.rgvarg) + sizeof v * i, sizeof v);
    win_hresult bad = WIN_S_OK;
    if (!variant_type_crosses(v.vt)) {
      bad = WIN_DISP_E_BADVARTYPE;
    } else if (is_object_type(v.vt)) {
      uint32_t id = v.punkVal ? id_on(k.conn(), v.punkVal, v.vt) : 0;
      if (v.punkVal && !id) bad = WIN_DISP_E_TYPEMISMATCH;  // not an object of this server
      req.u16(v.vt);
      req.u32(id);
    } else {
      put_plain_variant(req, v);
    }
    if (bad != WIN_S_OK) {
      if (puArgErr) store_word(puArgErr, i);
      return static_cast<win_word>(bad);
    }
    if (!fits(req)) return static_cast<win_word>(WIN_E_INVALIDARG);
  }
  for (win_word i = 0; i < params.cNamedArgs; i++) req.u32(load_word(params.rgdispidNamedArgs + 4 * i));
  req.u32((pVarResult ? 1u : 0u) | (pExcepInfo ? 2u : 0u) | (puArgErr ? 4u : 0u));
  if (!fits(req)) return static_cast<win_word>(WIN_E_INVALIDARG);
  std::string body;
  frame_in* in;
  bool payload;
  if (!k.exchange(&req, &body, &in, &hr, &payload)) return static_cast<win_word>(WIN_RPC_E_DISCONNECTED);
  if (!payload) return static_cast<win_word>(in->at_end() ? hr : k.fault());
  invoke_results r;
  if (!read_invoke_results(*in, &r)) return static_cast<win_word>(k.fault());
  if (r.result_id) {
    if (!pVarResult) return static_cast<win_word>(k.fault());  // nowhere to put it: not asked for
    r.result.punkVal = adopt(k.conn(), r.result_id, r.result.vt == WIN_VT_DISPATCH ? kIDispatch : kIUnknown);
    if (!r.result.punkVal) return static_cast<win_word>(k.fault());
  }
  if (pVarResult) {
    std::memcpy(wincore_ptr<void>(pVarResult), &r.result, sizeof r.result);
    r.result = WIN_VARIANT{};  // the caller's now
  }
  if (pExcepInfo) {
    std::memcpy(wincore_ptr<void>(pExcepInfo), &r.excep, sizeof r.excep);
    r.excep = WIN_EXCEPINFO{};
  }
  if (puArgErr) store_word(puArgErr, r.arg_error);
  return static_cast<win_word>(hr);
}

// ---- the stand-in outer object -------------------------------------------------------------
win_word outer_query_interface(win_word, win_word, win_word ppv) {
  if (ppv) store_word(ppv, 0);
  return static_cast<win_word>(WIN_E_NOINTERFACE);
}
win_word outer_count(win_word) { return 1; }

// ---- code ----------------------------------------------------------------------------------
void make_code() {
  void* targets[] = {
      reinterpret_cast<void*>(px_query_interface),    reinterpret_cast<void*>(px_add_ref),
      reinterpret_cast<void*>(px_release),            reinterpret_cast<void*>(px_create_instance),
      reinterpret_cast<void*>(px_lock_server),        reinterpret_cast<void*>(px_type_info_count),
      reinterpret_cast<void*>(px_type_info),          reinterpret_cast<void*>(px_ids_of_names),
      reinterpret_cast<void*>(px_invoke),             reinterpret_cast<void*>(outer_query_interface),
      reinterpret_cast<void*>(outer_count),
  };
  constexpr size_t n = sizeof targets / sizeof targets[0];
  uint32_t stubs[n];
  if (!make_low_jumps(targets, n, stubs)) return;
  // The vtables, on a page that is read-only once written.
  win_word* page = static_cast<win_word*>(wincore_map_low(4096, PROT_READ | PROT_WRITE));
  if (!page) return;
  const uint32_t unknown[] = {stubs[0], stubs[1], stubs[2]};
  const uint32_t factory[] = {stubs[0], stubs[1], stubs[2], stubs[3], stubs[4]};
  const uint32_t dispatch[] = {stubs[0], stubs[1], stubs[2], stubs[5], stubs[6], stubs[7], stubs[8]};
  const uint32_t outer[] = {stubs[9], stubs[10], stubs[10]};
  std::memcpy(page, unknown, sizeof unknown);
  std::memcpy(page + 4, factory, sizeof factory);
  std::memcpy(page + 12, dispatch, sizeof dispatch);
  std::memcpy(page + 20, outer, sizeof outer);
  if (mprotect(page, 4096, PROT_READ) != 0) return;
  win_word* record = static_cast<win_word*>(wincore_alloc(2 * sizeof(win_word)));
  if (!record) return;
  record[0] = wincore_word(page + 20);
  outer_record = wincore_word(record);
  vtables[kIUnknown] = wincore_word(page);
  vtables[kIClassFactory] = wincore_word(page + 4);
  vtables[kIDispatch] = wincore_word(page + 12);
  proxies = new std::unordered_map<win_word, proxy*>;
  code_ready = true;
}

bool ensure_code() {
  pthread_once(&code_once, make_code);
  return code_ready;
}

}  // namespace

win_word stand_in_outer() { return ensure_code() ? outer_record : 0; }

win_hresult client_open(int fd, const WIN_GUID& clsid, win_word* factory) {
  *factory = 0;
  if (!ensure_code()) {
    close(fd);
    return WIN_E_OUTOFMEMORY;
  }
  if (!peer_is_us(fd)) {
    close(fd);
    return WIN_E_ACCESSDENIED;
  }
  frame_out req;
  req.u32(kClassRequest);
  req.u32(kVersion);
  req.guid(clsid);
  const std::string* frame;
  std::string body;
  if (!req.finish(&frame) || !send_all(fd, frame->data(), frame->size(), -1) || !read_frame(fd, &body)) {
    close(fd);
    return WIN_CO_E_SERVER_EXEC_FAILURE;
  }
  frame_in in(body.data(), body.size());
  uint32_t kind = in.u32();
  win_hresult hr = static_cast<win_hresult>(in.u32());
  uint32_t payload = in.u32();
  uint32_t id = in.u32();
  if (!in.at_end() || kind != kReply || payload != 1 || (id && hr < 0)) {
    close(fd);
    return WIN_CO_E_SERVER_EXEC_FAILURE;
  }
  if (!id) {
    close(fd);
    return hr < 0 ? hr : WIN_E_UNEXPECTED;
  }
  connection* c = new connection;
  c->fd = fd;
  *factory = adopt(c, id, kIClassFactory);
  if (!*factory) {
    close(fd);
    delete c;
    return WIN_E_OUTOFMEMORY;
  }
  return WIN_S_OK;
}

}  // namespace ole32
