// The ADVAPI32 stand-in: the two registry functions that registration needs, over the
// registry files of libwincore (wincore_registry.h). Keys are named from one of the three
// root handles; no function here opens a key, so there are no other handles.
#include <cstring>

#include "win_layouts.h"
#include "wincore_registry.h"

namespace {

constexpr win_word kRegSz = 1;

bool is_root(win_word key) {
  return key == WIN_HKEY_CLASSES_ROOT || key == WIN_HKEY_CURRENT_USER || key == WIN_HKEY_LOCAL_MACHINE;
}

}  // namespace

// Gives the key lpSubKey below hKey (0 or "": hKey itself) the text at lpData as its default
// value, creating the key and its parents. As on Windows, cbData is not used: the value is the
// text up to its NUL. 6 for another handle, 87 for a type other than REG_SZ, no data or a bad
// path, 5 when the store cannot be written.
WIN_EXPORT win_word RegSetValueA(win_word hKey, win_word lpSubKey, win_word dwType, win_word lpData,
                                 win_word cbData) {
  (void)cbData;
  if (!is_root(hKey)) return WINCORE_REG_BAD_ROOT;
  if (dwType != kRegSz || lpData == 0) return WINCORE_REG_BAD_PATH;
  const char* data = wincore_ptr<const char>(lpData);
  return wincore_reg_set(hKey, wincore_ptr<const char>(lpSubKey), data, std::strlen(data));
}

// Deletes the key lpSubKey below hKey, which must have no subkeys: 2 when it does not exist, 5
// when it has subkeys or its store cannot be written, 6 for another handle, 87 without a name.
WIN_EXPORT win_word RegDeleteKeyA(win_word hKey, win_word lpSubKey) {
  if (!is_root(hKey)) return WINCORE_REG_BAD_ROOT;
  if (lpSubKey == 0) return WINCORE_REG_BAD_PATH;
  return wincore_reg_delete(hKey, wincore_ptr<const char>(lpSubKey));
}
