// The 32-bit layouts of the Windows structures that programs build and read with the
// memory-block builtins (winAllocApiArg/2 and the loads and stores): every pointer and handle
// is a 32-bit word, every field at the offset a 32-bit Windows program has it. Shared by the
// stand-in libraries and the C++ test programs.
#pragma once
#include <cstdint>

typedef uint32_t win_word;  // a pointer, handle or unsigned 32-bit value
typedef int32_t win_long;
typedef int32_t win_hresult;

struct WIN_MSG {
  win_word hwnd;
  win_word message;
  win_word wParam;
  win_word lParam;
  win_word time;
  win_long pt_x;
  win_long pt_y;
};
static_assert(sizeof(WIN_MSG) == 28);

struct WIN_WNDCLASSA {
  win_word style;
  win_word lpfnWndProc;
  win_long cbClsExtra;
  win_long cbWndExtra;
  win_word hInstance;
  win_word hIcon;
  win_word hCursor;
  win_word hbrBackground;
  win_word lpszMenuName;
  win_word lpszClassName;
};
static_assert(sizeof(WIN_WNDCLASSA) == 40);

struct WIN_CREATESTRUCTA {
  win_word lpCreateParams;
  win_word hInstance;
  win_word hMenu;
  win_word hwndParent;
  win_long cy;
  win_long cx;
  win_long y;
  win_long x;
  win_long style;
  win_word lpszName;
  win_word lpszClass;
  win_word dwExStyle;
};
static_assert(sizeof(WIN_CREATESTRUCTA) == 48);

struct WIN_SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;
  uint16_t wDayOfWeek;
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};
static_assert(sizeof(WIN_SYSTEMTIME) == 16);

// vt at 0, the value at 8 (a 4-byte value in its low half).
struct WIN_VARIANT {
  uint16_t vt;
  uint16_t wReserved1;
  uint16_t wReserved2;
  uint16_t wReserved3;
  union {
    int16_t iVal;
    int32_t lVal;
    double dblVal;
    int16_t boolVal;
    win_word bstrVal;
    win_word pdispVal;
    win_word punkVal;
    win_hresult scode;
  };
};
static_assert(sizeof(WIN_VARIANT) == 16);

struct WIN_DISPPARAMS {
  win_word rgvarg;             // VARIANT array, last argument first
  win_word rgdispidNamedArgs;  // DISPID array of the named arguments
  win_word cArgs;
  win_word cNamedArgs;
};
static_assert(sizeof(WIN_DISPPARAMS) == 16);

struct WIN_EXCEPINFO {
  uint16_t wCode;
  uint16_t wReserved;
  win_word bstrSource;
  win_word bstrDescription;
  win_word bstrHelpFile;
  win_word dwHelpContext;
  win_word pvReserved;
  win_word pfnDeferredFillIn;
  win_hresult scode;
};
static_assert(sizeof(WIN_EXCEPINFO) == 32);

struct WIN_GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
static_assert(sizeof(WIN_GUID) == 16);

// Window messages.
constexpr win_word WIN_WM_CREATE = 0x0001;
constexpr win_word WIN_WM_DESTROY = 0x0002;
constexpr win_word WIN_WM_QUIT = 0x0012;
constexpr win_word WIN_WM_TIMER = 0x0113;
constexpr win_word WIN_WM_USER = 0x0400;

// VARIANT types.
constexpr uint16_t WIN_VT_EMPTY = 0;
constexpr uint16_t WIN_VT_I2 = 2;
constexpr uint16_t WIN_VT_I4 = 3;
constexpr uint16_t WIN_VT_R8 = 5;
constexpr uint16_t WIN_VT_BSTR = 8;
constexpr uint16_t WIN_VT_DISPATCH = 9;
constexpr uint16_t WIN_VT_ERROR = 10;
constexpr uint16_t WIN_VT_BOOL = 11;
constexpr uint16_t WIN_VT_UNKNOWN = 13;

// Result codes.
constexpr win_hresult WIN_S_OK = 0;
constexpr win_hresult WIN_S_FALSE = 1;
constexpr win_hresult WIN_E_NOTIMPL = static_cast<win_hresult>(0x80004001u);
constexpr win_hresult WIN_E_NOINTERFACE = static_cast<win_hresult>(0x80004002u);
constexpr win_hresult WIN_E_POINTER = static_cast<win_hresult>(0x80004003u);
constexpr win_hresult WIN_E_FAIL = static_cast<win_hresult>(0x80004005u);
constexpr win_hresult WIN_E_ACCESSDENIED = static_cast<win_hresult>(0x80070005u);
constexpr win_hresult WIN_E_OUTOFMEMORY = static_cast<win_hresult>(0x8007000Eu);
constexpr win_hresult WIN_E_INVALIDARG = static_cast<win_hresult>(0x80070057u);
constexpr win_hresult WIN_DISP_E_PARAMNOTFOUND = static_cast<win_hresult>(0x80020004u);
constexpr win_hresult WIN_DISP_E_TYPEMISMATCH = static_cast<win_hresult>(0x80020005u);
constexpr win_hresult WIN_DISP_E_BADVARTYPE = static_cast<win_hresult>(0x80020008u);
constexpr win_hresult WIN_DISP_E_OVERFLOW = static_cast<win_hresult>(0x8002000Au);
constexpr win_hresult WIN_CO_E_CLASSSTRING = static_cast<win_hresult>(0x800401F3u);

// Registry roots.
constexpr win_word WIN_HKEY_CLASSES_ROOT = 0x80000000u;
constexpr win_word WIN_HKEY_CURRENT_USER = 0x80000001u;
constexpr win_word WIN_HKEY_LOCAL_MACHINE = 0x80000002u;

// Exported functions of the stand-ins: C names, default visibility.
#define WIN_EXPORT extern "C" __attribute__((visibility("default")))
