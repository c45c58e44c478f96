// The OLE32 stand-in: initialisation, class identifiers, task memory, and what both sides of
// a connection share (the runtime folder, sockets, frames). The server side is in
// ole32_server.cpp, the proxies in ole32_proxy.cpp, activation in ole32_activation.cpp.
//
// Trust: every socket lies in the runtime folder, which must be the user's own and closed to
// others, and both ends check the peer's user with SO_PEERCRED. Every descriptor is
// close-on-exec; no path is ever cut to fit.
#include <errno.h>
#include <iconv.h>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ole32_internal.h"
#include "wincore_queue.h"
#include "wincore_registry.h"

namespace ole32 {

namespace {

pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t record_key;
bool key_made = false;
pthread_mutex_t records_lock = PTHREAD_MUTEX_INITIALIZER;
thread_record* records = nullptr;  // every record made, so that all stay reachable

void make_key() { key_made = pthread_key_create(&record_key, nullptr) == 0; }

// ORVEL_COM_RENDEZVOUS as the process found it; taken by the first registration.
char rendezvous[sizeof(sockaddr_un::sun_path)];
bool rendezvous_too_long = false;
std::atomic<bool> rendezvous_taken{false};

// Read before anything else runs in the process (when the library is loaded with it), so that
// no child of a server inherits the variable, and removed: a server it was meant for takes it
// once.
__attribute__((constructor)) void read_rendezvous() {
  const char* path = std::getenv("ORVEL_COM_RENDEZVOUS");
  if (!path) return;
  size_t n = std::strlen(path);
  // A value that does not fit is remembered as unusable rather than cut: the registration
  // refuses it.
  if (n < sizeof rendezvous) std::memcpy(rendezvous, path, n + 1);
  else rendezvous_too_long = true;
  unsetenv("ORVEL_COM_RENDEZVOUS");
}

int hex_value(unsigned c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// The GUID of a text of 38 characters given as code points (from bytes or from UTF-16 units).
template <class Unit>
bool parse_units(const Unit* s, WIN_GUID* out) {
  static const char shape[] = "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}";
  unsigned char nibbles[32];
  int k = 0;
  for (int i = 0; i < 38; i++) {
    unsigned c = static_cast<unsigned>(s[i]);
    if (shape[i] == 'X') {
      int v = hex_value(c);
      if (v < 0) return false;
      nibbles[k++] = static_cast<unsigned char>(v);
    } else if (c != static_cast<unsigned char>(shape[i])) {
      return false;
    }
  }
  auto number = [&](int from, int count) {
    uint32_t v = 0;
    for (int i = 0; i < count; i++) v = v << 4 | nibbles[from + i];
    return v;
  };
  out->Data1 = number(0, 8);
  out->Data2 = static_cast<uint16_t>(number(8, 4));
  out->Data3 = static_cast<uint16_t>(number(12, 4));
  for (int i = 0; i < 8; i++) out->Data4[i] = static_cast<uint8_t>(number(16 + 2 * i, 2));
  return true;
}

// A GUID argument: its word must name a block.
bool read_guid_arg(win_word address, WIN_GUID* out) {
  if (!address) return false;
  std::memcpy(out, wincore_ptr<const void>(address), sizeof *out);
  return true;
}

// A UTF-16 ProgID as the registry's bytes (code page 932, as the Prolog side writes key
// names). False for an empty or unconvertible text, one over 255 bytes (longer than a key
// name may be), or one holding a '\' that separates key names (it would name a deeper key;
// the second byte of a character such as \x83\x5C does not).
bool progid_bytes(const uint16_t* s, std::string* out) {
  size_t n = 0;
  while (s[n]) {
    if (++n > 255) return false;
  }
  if (n == 0) return false;
  iconv_t cd = iconv_open("CP932", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  char in_buf[512], out_buf[1024];
  std::memcpy(in_buf, s, n * 2);
  char* ip = in_buf;
  char* op = out_buf;
  size_t in_left = n * 2, out_left = sizeof out_buf;
  size_t r = iconv(cd, &ip, &in_left, &op, &out_left);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1) || in_left != 0) return false;
  out->assign(out_buf, static_cast<size_t>(op - out_buf));
  return out->size() <= 255 && wincore_reg_name_length(out->data(), out->size()) == out->size();
}

}  // namespace

// ---- shared helpers ------------------------------------------------------------------------
int kind_of_iid(const WIN_GUID& iid) {
  for (int k = kIUnknown; k <= kIDispatch; k++)
    if (guid_equal(iid, iid_of_kind(k))) return k;
  return -1;
}

const WIN_GUID& iid_of_kind(int kind) {
  switch (kind) {
    case kIClassFactory: return WIN_IID_ICLASSFACTORY;
    case kIDispatch: return WIN_IID_IDISPATCH;
    default: return WIN_IID_IUNKNOWN;
  }
}

void guid_text(const WIN_GUID& g, char out[39]) {
  std::snprintf(out, 39, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
}

bool guid_parse(const char* text, size_t n, WIN_GUID* out) {
  return n == 38 && parse_units(reinterpret_cast<const unsigned char*>(text), out);
}

thread_record* thread_self(bool make) {
  pthread_once(&key_once, make_key);
  if (!key_made) return nullptr;
  thread_record* r = static_cast<thread_record*>(pthread_getspecific(record_key));
  if (r || !make) return r;
  r = new (std::nothrow) thread_record{nullptr, 0, nullptr};
  if (!r) return nullptr;
  if (pthread_setspecific(record_key, r) != 0) {
    delete r;
    return nullptr;
  }
  pthread_mutex_lock(&records_lock);
  r->next = records;
  records = r;
  pthread_mutex_unlock(&records_lock);
  return r;
}

bool thread_initialized() {
  thread_record* r = thread_self(false);
  return r && r->init_count > 0;
}

bool runtime_folder(char* out, size_t size) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  int n;
  if (xdg && xdg[0] == '/')
    n = std::snprintf(out, size, "%s/orvel-prolog", xdg);
  else
    n = std::snprintf(out, size, "/tmp/orvel-prolog-%u", static_cast<unsigned>(geteuid()));
  if (n < 0 || static_cast<size_t>(n) >= size) return false;
  if (mkdir(out, 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  if (lstat(out, &st) != 0 || !S_ISDIR(st.st_mode)) return false;  // a link is refused here
  return st.st_uid == geteuid() && (st.st_mode & 077) == 0;
}

bool socket_path(const char* folder, const char* name, char* out, size_t size) {
  int n = std::snprintf(out, size, "%s/%s", folder, name);
  return n > 0 && static_cast<size_t>(n) < size && static_cast<size_t>(n) < sizeof(sockaddr_un::sun_path);
}

int activation_timeout_seconds() {
  const char* text = std::getenv("ORVEL_COM_TIMEOUT");
  if (!text || !*text) return 30;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || v <= 0 || v > 24 * 3600) return 30;
  return static_cast<int>(v);
}

int take_rendezvous(char* out, size_t size) {
  if ((!rendezvous[0] && !rendezvous_too_long) || rendezvous_taken.exchange(true)) return 0;
  size_t n = std::strlen(rendezvous);
  if (rendezvous_too_long || n >= size) return -1;
  std::memcpy(out, rendezvous, n + 1);
  return 1;
}

bool make_low_jumps(void* const* targets, size_t n, uint32_t* out) {
  constexpr size_t kStub = 16;
  constexpr size_t kPage = 4096;
  if (n == 0 || n * kStub > kPage) return false;
  unsigned char* page = static_cast<unsigned char*>(wincore_map_low(kPage, PROT_READ | PROT_WRITE));
  if (!page) return false;
  for (size_t i = 0; i < n; i++) {
    unsigned char* s = page + i * kStub;
    uint64_t target = reinterpret_cast<uintptr_t>(targets[i]);
    s[0] = 0x49;  // movabs r11, target
    s[1] = 0xBB;
    std::memcpy(s + 2, &target, 8);
    s[10] = 0x41;  // jmp r11
    s[11] = 0xFF;
    s[12] = 0xE3;
    s[13] = s[14] = s[15] = 0xCC;
    out[i] = wincore_word(s);
  }
  if (mprotect(page, kPage, PROT_READ | PROT_EXEC) != 0) {
    munmap(page, kPage);
    return false;
  }
  return true;
}

bool variant_type_crosses(uint16_t vt) {
  switch (vt) {
    case WIN_VT_EMPTY:
    case WIN_VT_NULL:
    case WIN_VT_I2:
    case WIN_VT_I4:
    case WIN_VT_R8:
    case WIN_VT_BOOL:
    case WIN_VT_ERROR:
    case WIN_VT_BSTR:
    case WIN_VT_DISPATCH:
    case WIN_VT_UNKNOWN:
      return true;
    default:
      return false;
  }
}

void put_bstr(frame_out& out, win_word bstr) {
  if (!bstr) {
    out.null_string();
    return;
  }
  out.units(wincore_ptr<const uint16_t>(bstr), SysStringLen(bstr));
}

win_word get_bstr(frame_in& in, bool* ok) {
  const unsigned char* units;
  uint32_t count;
  bool null;
  *ok = in.string(&units, &count, &null);
  if (!*ok || null) return 0;
  win_word b = SysAllocStringLen(0, count);
  if (!b) {
    *ok = false;
    return 0;
  }
  std::memcpy(wincore_ptr<void>(b), units, size_t{count} * 2);
  return b;
}

bool put_plain_variant(frame_out& out, const WIN_VARIANT& v) {
  switch (v.vt) {
    case WIN_VT_EMPTY:
    case WIN_VT_NULL: out.u16(v.vt); return true;
    case WIN_VT_I2: out.u16(v.vt); out.u16(static_cast<uint16_t>(v.iVal)); return true;
    case WIN_VT_BOOL: out.u16(v.vt); out.u16(static_cast<uint16_t>(v.boolVal)); return true;
    case WIN_VT_I4: out.u16(v.vt); out.u32(static_cast<uint32_t>(v.lVal)); return true;
    case WIN_VT_ERROR: out.u16(v.vt); out.u32(static_cast<uint32_t>(v.scode)); return true;
    case WIN_VT_R8: out.u16(v.vt); out.f64(v.dblVal); return true;
    case WIN_VT_BSTR: out.u16(v.vt); put_bstr(out, v.bstrVal); return true;
    default: return false;
  }
}

bool get_plain_variant(frame_in& in, uint16_t vt, WIN_VARIANT* v) {
  *v = WIN_VARIANT{};
  v->vt = vt;
  switch (vt) {
    case WIN_VT_EMPTY:
    case WIN_VT_NULL: break;
    case WIN_VT_I2: v->iVal = static_cast<int16_t>(in.u16()); break;
    case WIN_VT_BOOL: v->boolVal = static_cast<int16_t>(in.u16()); break;
    case WIN_VT_I4: v->lVal = static_cast<int32_t>(in.u32()); break;
    case WIN_VT_ERROR: v->scode = static_cast<int32_t>(in.u32()); break;
    case WIN_VT_R8: v->dblVal = in.f64(); break;
    case WIN_VT_BSTR: {
      bool ok;
      v->bstrVal = get_bstr(in, &ok);
      if (!ok) {
        v->vt = WIN_VT_EMPTY;
        return false;
      }
      break;
    }
    default: return false;
  }
  return in.ok();
}

bool peer_is_us(int fd) {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
  return cred.uid == geteuid();
}

int connect_path(const char* path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t n = std::strlen(path);
  if (n == 0 || n >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path, n + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int r;
  do r = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  while (r != 0 && errno == EINTR);
  if (r != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const void* data, size_t n, int timeout_ms) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    ssize_t w = send(fd, p, n, MSG_NOSIGNAL);
    if (w > 0) {
      p += w;
      n -= static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd pfd = {fd, POLLOUT, 0};
      int r = poll(&pfd, 1, timeout_ms);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

namespace {
bool recv_all(int fd, char* p, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, p, n, 0);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}
}  // namespace

bool read_frame(int fd, std::string* body) {
  uint32_t n;
  if (!recv_all(fd, reinterpret_cast<char*>(&n), 4)) return false;
  if (n == 0 || n > kMaxFrame) return false;
  body->resize(n);
  return recv_all(fd, &(*body)[0], n);
}

}  // namespace ole32

using namespace ole32;

// ---- exports -------------------------------------------------------------------------------
WIN_EXPORT win_hresult OleInitialize(win_word pvReserved) {
  (void)pvReserved;
  thread_record* r = thread_self(true);
  if (!r) return WIN_E_OUTOFMEMORY;
  if (r->init_count > 0) {
    r->init_count++;
    return WIN_S_FALSE;
  }
  char folder[4096];
  if (!runtime_folder(folder, sizeof folder)) return WIN_E_ACCESSDENIED;
  // The thread's queue is where the server side's listeners and connections will be watched.
  if (!wincore_queue_self()) return WIN_E_OUTOFMEMORY;
  r->init_count = 1;
  return WIN_S_OK;
}

WIN_EXPORT win_word OleUninitialize() {
  thread_record* r = thread_self(false);
  if (r && r->init_count > 0 && --r->init_count == 0) server_thread_shutdown();
  return 0;
}

WIN_EXPORT win_hresult CLSIDFromString(win_word lpsz, win_word pclsid) {
  if (!pclsid) return WIN_E_INVALIDARG;
  if (!lpsz) return WIN_CO_E_CLASSSTRING;
  // Read unit by unit, stopping at the first that does not fit: the text's end is its NUL,
  // which may come before the 38th unit.
  const uint16_t* s = wincore_ptr<const uint16_t>(lpsz);
  uint16_t units[39];
  for (int i = 0; i < 39; i++) {
    units[i] = s[i];
    if (units[i] == 0) {
      if (i != 38) return WIN_CO_E_CLASSSTRING;
      break;
    }
    if (i == 38) return WIN_CO_E_CLASSSTRING;
  }
  WIN_GUID g;
  if (!parse_units(units, &g)) return WIN_CO_E_CLASSSTRING;
  std::memcpy(wincore_ptr<void>(pclsid), &g, sizeof g);
  return WIN_S_OK;
}

WIN_EXPORT win_hresult CLSIDFromProgID(win_word lpszProgID, win_word pclsid) {
  if (!pclsid) return WIN_E_INVALIDARG;
  if (!lpszProgID) return WIN_CO_E_CLASSSTRING;
  std::string key;
  if (!progid_bytes(wincore_ptr<const uint16_t>(lpszProgID), &key)) return WIN_CO_E_CLASSSTRING;
  key += "\\CLSID";
  char value[64];
  size_t length = 0;
  if (wincore_reg_get(WIN_HKEY_CLASSES_ROOT, key.c_str(), value, sizeof value, &length) != WINCORE_REG_OK)
    return WIN_CO_E_CLASSSTRING;
  WIN_GUID g;
  if (!guid_parse(value, length, &g)) return WIN_CO_E_CLASSSTRING;
  std::memcpy(wincore_ptr<void>(pclsid), &g, sizeof g);
  return WIN_S_OK;
}

WIN_EXPORT win_word IsEqualGUID(win_word rguid1, win_word rguid2) {
  WIN_GUID a, b;
  if (!read_guid_arg(rguid1, &a) || !read_guid_arg(rguid2, &b)) return rguid1 == rguid2 ? 1 : 0;
  return guid_equal(a, b) ? 1 : 0;
}

WIN_EXPORT win_word CoTaskMemAlloc(win_word cb) { return wincore_word(wincore_alloc(cb)); }

WIN_EXPORT win_word CoTaskMemFree(win_word pv) {
  wincore_free(wincore_ptr<void>(pv));
  return 0;
}
