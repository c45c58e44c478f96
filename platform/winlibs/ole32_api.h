// The OLE32 stand-in (libole32.so) as C++ programs see it: its functions, the result codes
// they give and the identifiers callers pass. Words are 32 bits as everywhere in the
// stand-ins: a GUID, interface pointer or out-cell is the word of a block below 4 GiB (from
// wincore_alloc or CoTaskMemAlloc).
//
// How it works, in brief:
// - A server thread calls OleInitialize, CoRegisterClassObject and then runs GetMessageA /
//   DispatchMessageA: clients' calls arrive as private messages and run inside
//   DispatchMessageA on that thread.
// - A client calls CoCreateInstance: the class must have HKCR\CLSID\{clsid}\LocalServer32.
//   A live listener at <runtime>/{CLSID}.sock is used when there is one, else the command is
//   started with ORVEL_COM_RENDEZVOUS naming a fresh socket path, and its output is appended
//   to <runtime>/{CLSID}.log. {CLSID} is the class's text with braces and upper-case
//   hex digits.
// - <runtime> is $XDG_RUNTIME_DIR/orvel-prolog, else /tmp/orvel-prolog-<uid>: a folder 0700 of
//   the user's own, refused when it is a link, someone else's, or open to others.
// - The command's words: blanks separate them, a double quote groups up to the next one (the
//   quotes are dropped), and nothing else is special; no shell ever reads it. A name with a
//   '/' is run as given, another is searched in PATH and then beside the running program.
// - ORVEL_COM_TIMEOUT: seconds a client waits for a server it started (default 30).
// - A call through a proxy waits for its reply and serves nothing meanwhile: no client object
//   ever crosses to a server (an object argument must be one of that server's own), so a
//   server never calls back into its client.
// - The interface pointers a client gets are proxies: every call, AddRef and Release included,
//   goes to the server, which answers with its own counts.
#pragma once
#include "win_layouts.h"

// Result codes beyond those of win_layouts.h.
constexpr win_hresult WIN_E_UNEXPECTED = static_cast<win_hresult>(0x8000FFFFu);
constexpr win_hresult WIN_CO_E_NOTINITIALIZED = static_cast<win_hresult>(0x800401F0u);
constexpr win_hresult WIN_CO_E_OBJNOTREG = static_cast<win_hresult>(0x800401FBu);
constexpr win_hresult WIN_CO_E_OBJNOTCONNECTED = static_cast<win_hresult>(0x800401FDu);
constexpr win_hresult WIN_CO_E_SERVER_EXEC_FAILURE = static_cast<win_hresult>(0x80080005u);
constexpr win_hresult WIN_CO_E_SERVER_STOPPING = static_cast<win_hresult>(0x80004028u);
constexpr win_hresult WIN_REGDB_E_CLASSNOTREG = static_cast<win_hresult>(0x80040154u);
constexpr win_hresult WIN_CLASS_E_NOAGGREGATION = static_cast<win_hresult>(0x80040110u);
constexpr win_hresult WIN_RPC_E_DISCONNECTED = static_cast<win_hresult>(0x80010108u);
constexpr win_hresult WIN_DISP_E_UNKNOWNINTERFACE = static_cast<win_hresult>(0x80020001u);
constexpr win_hresult WIN_DISP_E_MEMBERNOTFOUND = static_cast<win_hresult>(0x80020003u);
constexpr win_hresult WIN_DISP_E_UNKNOWNNAME = static_cast<win_hresult>(0x80020006u);
constexpr win_hresult WIN_DISP_E_EXCEPTION = static_cast<win_hresult>(0x80020009u);
constexpr win_hresult WIN_DISP_E_BADPARAMCOUNT = static_cast<win_hresult>(0x8002000Eu);
// A socket path longer than a socket address holds (the Win32 error 206 as an HRESULT).
constexpr win_hresult WIN_E_FILENAME_TOO_LONG = static_cast<win_hresult>(0x800700CEu);
// A class already served by a live listener of another process (the Win32 error 183).
constexpr win_hresult WIN_E_ALREADY_EXISTS = static_cast<win_hresult>(0x800700B7u);

constexpr uint16_t WIN_VT_NULL = 1;

// Class contexts and registration kinds.
constexpr win_word WIN_CLSCTX_INPROC_SERVER = 1;
constexpr win_word WIN_CLSCTX_INPROC_HANDLER = 2;
constexpr win_word WIN_CLSCTX_LOCAL_SERVER = 4;
constexpr win_word WIN_CLSCTX_REMOTE_SERVER = 16;
constexpr win_word WIN_CLSCTX_ALL_CALLERS = 23;  // what the Prolog client passes
constexpr win_word WIN_REGCLS_SINGLEUSE = 0;
constexpr win_word WIN_REGCLS_MULTIPLEUSE = 1;

// Method numbers.
constexpr unsigned WIN_METHOD_QUERYINTERFACE = 0, WIN_METHOD_ADDREF = 1, WIN_METHOD_RELEASE = 2;
constexpr unsigned WIN_METHOD_CREATEINSTANCE = 3, WIN_METHOD_LOCKSERVER = 4;
constexpr unsigned WIN_METHOD_GETTYPEINFOCOUNT = 3, WIN_METHOD_GETTYPEINFO = 4, WIN_METHOD_GETIDSOFNAMES = 5,
                   WIN_METHOD_INVOKE = 6;

// Interface identifiers.
constexpr WIN_GUID WIN_IID_NULL = {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
constexpr WIN_GUID WIN_IID_IUNKNOWN = {0x00000000, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr WIN_GUID WIN_IID_ICLASSFACTORY = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr WIN_GUID WIN_IID_IDISPATCH = {0x00020400, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Invoke flags and DISPIDs.
constexpr win_word WIN_DISPATCH_METHOD = 1, WIN_DISPATCH_PROPERTYGET = 2, WIN_DISPATCH_PROPERTYPUT = 4;
constexpr win_long WIN_DISPID_UNKNOWN = -1, WIN_DISPID_VALUE = 0, WIN_DISPID_PROPERTYPUT = -3;

// S_OK the first time on a thread, S_FALSE after; E_ACCESSDENIED when the runtime folder
// cannot be made or is unsafe (the thread stays uninitialised).
WIN_EXPORT win_hresult OleInitialize(win_word pvReserved);
// Undoes one OleInitialize; the last one closes the thread's listeners and its clients'
// connections (without releasing what those clients held). Answers 0.
WIN_EXPORT win_word OleUninitialize();

// Serves the class object pUnk (AddRef'ed during the call) for rclsid, from the calling
// thread's message loop. dwClsContext must include CLSCTX_LOCAL_SERVER. The listener is
// $ORVEL_COM_RENDEZVOUS when the process was started by activation (the first registration
// takes it), else <runtime>/{CLSID}.sock; a multi-use class listens at the latter too.
// REGCLS_SINGLEUSE serves one client: the first class request closes the listeners, and later
// ones get CO_E_SERVER_STOPPING. REGCLS_MULTIPLEUSE (and REGCLS_MULTI_SEPARATE) keep them.
// The cookie is stored at lpdwRegister. CO_E_NOTINITIALIZED without OleInitialize on the
// thread; E_ALREADY_EXISTS when a live listener of another process serves the class's socket
// (started by hand); E_FILENAME_TOO_LONG for a socket path that does not fit.
WIN_EXPORT win_hresult CoRegisterClassObject(win_word rclsid, win_word pUnk, win_word dwClsContext,
                                             win_word flags, win_word lpdwRegister);
// Closes the registration's listeners and Releases its class object; connections already
// made go on. CO_E_OBJNOTREG for a cookie the calling thread did not register (one of another
// thread included).
WIN_EXPORT win_hresult CoRevokeClassObject(win_word dwRegister);
// Activates the class in a local server (see above); *ppv is a proxy for riid, which must be
// IID_IUnknown, IID_IClassFactory or IID_IDispatch (E_NOINTERFACE otherwise). The calling
// thread must have called OleInitialize.
WIN_EXPORT win_hresult CoCreateInstance(win_word rclsid, win_word pUnkOuter, win_word dwClsContext, win_word riid,
                                        win_word ppv);

// lpsz: a NUL-terminated UTF-16 text "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (hex digits in
// either case). CO_E_CLASSSTRING for anything else.
WIN_EXPORT win_hresult CLSIDFromString(win_word lpsz, win_word pclsid);
// lpszProgID: a NUL-terminated UTF-16 text; the CLSID is the value of HKCR\<ProgID>\CLSID.
// CO_E_CLASSSTRING when the key is missing or its value is not a CLSID text.
WIN_EXPORT win_hresult CLSIDFromProgID(win_word lpszProgID, win_word pclsid);
// 1 when the two GUIDs are equal, else 0.
WIN_EXPORT win_word IsEqualGUID(win_word rguid1, win_word rguid2);
// Low memory (wincore_alloc), zero-filled; 0 when none is left.
WIN_EXPORT win_word CoTaskMemAlloc(win_word cb);
// Takes 0 too. Answers 0.
WIN_EXPORT win_word CoTaskMemFree(win_word pv);
