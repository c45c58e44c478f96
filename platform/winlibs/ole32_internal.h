// What the sources of libole32.so share: limits, GUID helpers, the runtime folder, the frame
// format, low jump stubs and calls through 32-bit vtables. Nothing here is exported.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "ole32_api.h"
#include "wincore_heap.h"

// The oleaut32 functions used for BSTRs (libole32 links liboleaut32, so both sides of a call
// make and free BSTRs the same way).
extern "C" {
win_word SysAllocStringLen(win_word pch, win_word cch);
win_word SysFreeString(win_word bstr);
win_word SysStringLen(win_word bstr);
}

namespace ole32 {

// ---- limits --------------------------------------------------------------------------------
constexpr uint32_t kMaxFrame = uint32_t{16} << 20;  // bytes of one frame's body
constexpr uint32_t kMaxItems = 1024;                // arguments of an Invoke, names of a lookup
constexpr uint32_t kNullString = 0xFFFFFFFFu;       // the unit count that stands for a null BSTR

// ---- interfaces ----------------------------------------------------------------------------
// The interfaces that can cross a connection. An object handed out as one of them answers
// that interface's methods and no others.
enum iface_kind : int { kIUnknown = 0, kIClassFactory = 1, kIDispatch = 2 };
constexpr unsigned kMethodCounts[3] = {3, 5, 7};

inline bool guid_equal(const WIN_GUID& a, const WIN_GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
// The kind of an interface identifier, or -1 for one that cannot cross.
int kind_of_iid(const WIN_GUID& iid);
const WIN_GUID& iid_of_kind(int kind);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case, with a NUL: 39 bytes.
void guid_text(const WIN_GUID& g, char out[39]);
// The same form (hex digits in either case) in exactly `n` bytes.
bool guid_parse(const char* text, size_t n, WIN_GUID* out);

// ---- the runtime folder --------------------------------------------------------------------
// The folder's path (made 0700 when missing) into `out`: false when it cannot be made, is a
// link or not a folder, belongs to someone else or is open to group or others, or when its
// path does not fit.
bool runtime_folder(char* out, size_t size);
// folder + "/" + name, when it fits a socket address (and so `size` too).
bool socket_path(const char* folder, const char* name, char* out, size_t size);
// Seconds a client waits for a server it started: ORVEL_COM_TIMEOUT, default 30.
int activation_timeout_seconds();
// The path in ORVEL_COM_RENDEZVOUS when the process started (the variable is then removed
// from the environment), for the first registration that asks: 1 with the path in `out`, 0
// when there is none (or it was taken), -1 when it was too long to use.
int take_rendezvous(char* out, size_t size);

// ---- sockets -------------------------------------------------------------------------------
// True when the peer of a connected Unix socket runs as our effective user.
bool peer_is_us(int fd);
// Connects to the listener at `path` (close-on-exec, blocking); -1 when none listens there.
int connect_path(const char* path);
// Sends all bytes (no SIGPIPE). Waits at most `timeout_ms` for room when the socket is
// nonblocking and full; -1 waits for ever.
bool send_all(int fd, const void* data, size_t n, int timeout_ms);
// Reads one frame body from a blocking socket: false at the end of the stream, on an error or
// on a length outside 1..kMaxFrame.
bool read_frame(int fd, std::string* body);

// ---- frames --------------------------------------------------------------------------------
// Frame bodies. Requests: kClassRequest (u32 version, GUID clsid) or kCallRequest (u32 object
// id, u32 method, the method's arguments). Replies: kReply, u32 result, u32 reached (1 when
// the object's method ran), the method's results, always in full.
constexpr uint32_t kClassRequest = 1;
constexpr uint32_t kCallRequest = 2;
constexpr uint32_t kReply = 3;
constexpr uint32_t kVersion = 1;

// Builds a frame: the 4-byte length is filled in by finish().
class frame_out {
 public:
  frame_out() : bytes_(4, '\0') {}
  void u16(uint16_t v) { raw(&v, 2); }
  void u32(uint32_t v) { raw(&v, 4); }
  void f64(double v) { raw(&v, 8); }
  void guid(const WIN_GUID& g) { raw(&g, 16); }
  void units(const uint16_t* u, uint32_t n) {
    u32(n);
    raw(u, size_t{n} * 2);
  }
  void null_string() { u32(kNullString); }
  void raw(const void* p, size_t n) { bytes_.append(static_cast<const char*>(p), n); }
  size_t body_size() const { return bytes_.size() - 4; }
  // Where the next bytes go, and a later rewrite of a word written there.
  size_t mark() const { return bytes_.size(); }
  void set_u32(size_t at, uint32_t v) { std::memcpy(&bytes_[at], &v, 4); }
  // The whole frame; false when the body is over the limit.
  bool finish(const std::string** out) {
    if (body_size() == 0 || body_size() > kMaxFrame) return false;
    uint32_t n = static_cast<uint32_t>(body_size());
    std::memcpy(&bytes_[0], &n, 4);
    *out = &bytes_;
    return true;
  }

 private:
  std::string bytes_;
};

// Reads a frame body. Every read checks what is left; the first short read makes ok() false
// and every later read answers zeros, so a parser checks ok() once at its end.
class frame_in {
 public:
  frame_in(const char* p, size_t n) : p_(reinterpret_cast<const unsigned char*>(p)), left_(n) {}
  uint16_t u16() {
    uint16_t v = 0;
    raw(&v, 2);
    return v;
  }
  uint32_t u32() {
    uint32_t v = 0;
    raw(&v, 4);
    return v;
  }
  double f64() {
    double v = 0;
    raw(&v, 8);
    return v;
  }
  WIN_GUID guid() {
    WIN_GUID g{};
    raw(&g, 16);
    return g;
  }
  // A counted string: false for a short frame; *null for the null string. The units stay in
  // the frame: `units` points into it (unaligned bytes: copy them with memcpy).
  bool string(const unsigned char** units, uint32_t* count, bool* null) {
    uint32_t n = u32();
    if (!ok_) return false;
    *null = n == kNullString;
    if (*null) n = 0;
    if (n > left_ / 2) return fail();
    *units = p_;
    *count = n;
    p_ += size_t{n} * 2;
    left_ -= size_t{n} * 2;
    return true;
  }
  bool raw(void* out, size_t n) {
    if (!ok_ || n > left_) return fail();
    std::memcpy(out, p_, n);
    p_ += n;
    left_ -= n;
    return true;
  }
  bool ok() const { return ok_; }
  bool at_end() const { return ok_ && left_ == 0; }
  size_t left() const { return left_; }

 private:
  bool fail() {
    ok_ = false;
    left_ = 0;
    return false;
  }
  const unsigned char* p_;
  size_t left_;
  bool ok_ = true;
};

// VARIANTs on the wire: the type (u16), then EMPTY and NULL nothing, I2 and BOOL a u16, I4
// and ERROR a u32, R8 8 bytes, BSTR a counted string, DISPATCH and UNKNOWN the u32 id of the
// object on the connection (0 for a null pointer). Nothing else crosses.
bool variant_type_crosses(uint16_t vt);
inline bool is_object_type(uint16_t vt) { return vt == WIN_VT_DISPATCH || vt == WIN_VT_UNKNOWN; }
// Writes a VARIANT of a type that crosses and is not an object; false for other types.
bool put_plain_variant(frame_out& out, const WIN_VARIANT& v);
// Reads the value of a VARIANT of plain type vt (already read) into *v, a BSTR made anew
// (SysAllocStringLen). False when the frame is short (in.ok() false) or no BSTR can be made.
bool get_plain_variant(frame_in& in, uint16_t vt, WIN_VARIANT* v);
// Writes a BSTR (or a null one) as a counted string.
void put_bstr(frame_out& out, win_word bstr);
// A new BSTR of a counted string read from a frame: 0 for the null string (and *ok true), or
// when no BSTR can be made (*ok false).
win_word get_bstr(frame_in& in, bool* ok);

// ---- code and calls ------------------------------------------------------------------------
// Jump stubs below 4 GiB (movabs r11, target; jmp r11), one per target, on a page of their
// own that is executable and never writable once made: out[i] jumps to targets[i]. False when
// no page can be had. At most 256 targets.
bool make_low_jumps(void* const* targets, size_t n, uint32_t* out);

// Calls method `index` of the interface pointer `object`, `this` first, every argument a
// 32-bit word. The object's code may be a program's: no lock may be held around this.
template <class... Args>
win_word call_method(win_word object, unsigned index, Args... args) {
  const win_word* vtable = wincore_ptr<const win_word>(*wincore_ptr<const win_word>(object));
  typedef win_word (*method)(win_word, decltype(static_cast<win_word>(args))...);
  method m = reinterpret_cast<method>(static_cast<uintptr_t>(vtable[index]));
  return m(object, static_cast<win_word>(args)...);
}

inline void store_word(win_word address, win_word value) { std::memcpy(wincore_ptr<void>(address), &value, 4); }
inline win_word load_word(win_word address) {
  win_word v;
  std::memcpy(&v, wincore_ptr<const void>(address), 4);
  return v;
}

// ---- threads -------------------------------------------------------------------------------
// What the library keeps for a thread. Found through a pthread key rather than thread_local
// storage: the program's API worker runs on a stack of its own, where the dynamic TLS of a
// library loaded later is not something every tool copes with. Records are never freed (a
// list holds them all); a thread has one from its first call that needs it.
struct thread_record {
  thread_record* next;
  int init_count;  // OleInitialize calls not yet undone
  void* server;    // the server side's state (ole32_server.cpp), or null
};
// The calling thread's record; null when it has none and `make` is false, or when none can be
// made.
thread_record* thread_self(bool make);

// ---- the two sides -------------------------------------------------------------------------
// True when OleInitialize holds on the calling thread.
bool thread_initialized();
// The class object the calling thread registered for `clsid`, or 0.
win_word registered_here(const WIN_GUID& clsid);
// Closes the calling thread's listeners and server connections (its last OleUninitialize).
void server_thread_shutdown();

// Makes the client side of a connection to a server (the descriptor becomes the
// connection's) and asks it for its class object: a proxy for IClassFactory in *factory, or a
// failure HRESULT (the descriptor then closed).
win_hresult client_open(int fd, const WIN_GUID& clsid, win_word* factory);
// An IUnknown of our own that answers E_NOINTERFACE and counts nothing: what a server's
// CreateInstance gets as its outer object when the client asked for aggregation (the outer
// object itself never crosses). 0 when no low memory is left.
win_word stand_in_outer();

}  // namespace ole32
