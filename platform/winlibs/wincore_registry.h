// The registry of the stand-ins: keys below three roots, each key with at most one value, its
// default value (a byte string). advapi32 writes it, the COM stand-in reads it to turn a ProgID
// into a CLSID and a CLSID into the command that starts its server, and orvel-reg shows and
// edits it.
//
// Roots, named by the words of win_layouts.h:
//   HKCU (WIN_HKEY_CURRENT_USER)  $XDG_CONFIG_HOME/orvel-prolog/registry, or
//                                 $HOME/.config/orvel-prolog/registry when XDG_CONFIG_HOME is
//                                 unset, empty or relative; the file 0600 in a 0700 folder.
//   HKLM (WIN_HKEY_LOCAL_MACHINE) /etc/orvel-prolog/registry, 0644 in a 0755 folder, so only
//                                 root can change it; $ORVEL_REGISTRY_MACHINE names another
//                                 file (for tests).
//   HKCR (WIN_HKEY_CLASSES_ROOT)  a view of HKCU\Software\Classes over HKLM\Software\Classes:
//                                 a read takes the HKCU key's value when it has one, else the
//                                 HKLM key's; a write or a deletion goes to HKCU when the key
//                                 exists there, else to HKLM (so an ordinary user's HKCR
//                                 registration of a new class is refused, as on Windows).
//
// Key paths are parts separated by '\', none empty, each at most 255 bytes, at most 512 of
// them; one trailing '\' is allowed; "" is the root itself. Names are code page 932 bytes, as
// the programs write them: the byte after a lead byte is the second half of its character and
// never a separator, though it may be 0x5C (wincore_reg_name_length). Names compare ignoring
// the case of single-byte ASCII letters, never folding a second byte 0x41-0x5A (\x83\x41 and
// \x83\x61 are two characters), and keep the case they were created with. Setting a value
// creates the missing keys of its path; a key with subkeys cannot be deleted.
//
// The file holds one key a line, sorted with each key right before its subkeys:
//   PATH           a key without a value
//   PATH=VALUE     a key and its value; "=VALUE" is the root's own value
// %XX (two hex digits) stands for the byte XX. Written files escape the bytes 0-31, 127 and
// '%', '=' in a path, '#' at the start of a line and a blank at its end, so a line never holds
// a line end or a tab and survives an editor; any other byte (UTF-8 or not) is written as is.
// Values may therefore hold any bytes. Lines that are empty or start with '#' are comments; a
// CR before the LF is dropped. A key listed later replaces an earlier line for the same key,
// and the parents of a listed key exist even when not listed. A line that cannot be read is
// kept as it is, above the keys, when the file is rewritten; comments are not.
//
// Every change locks the file's lock file (NAME.lock, 0600, beside it: only who may write the
// store can take it), reads the file again, writes NAME.new with the final mode and renames it
// over the file, so a reader never sees half a file and two writers never lose each other's
// changes.
//
// Trust: a value here can be a command that activation runs, so a store that someone else
// could change is ignored, read as empty and never written. That is the case when the file is
// a symbolic link or not a regular file, when the file or its folder is writable by group or
// others, when the folder above that is writable by group or others without the sticky bit,
// or when one of them belongs to someone else: HKCU's file and folder must be the user's (the
// effective user), HKLM's the user's or root's, the folder above either root's or the user's.
//
// Results are Windows error codes. Thread-safe; nothing is cached, so every call sees the
// files as they are.
#pragma once
#include <cstddef>
#include <cstdint>

#include "wincore_heap.h"

constexpr uint32_t WINCORE_REG_OK = 0;
constexpr uint32_t WINCORE_REG_NOT_FOUND = 2;    // no such key (or store)
constexpr uint32_t WINCORE_REG_DENIED = 5;       // a key with subkeys, or a store not writable
constexpr uint32_t WINCORE_REG_BAD_ROOT = 6;     // not one of the three root words
constexpr uint32_t WINCORE_REG_BAD_PATH = 87;    // a path (or value) outside the limits above
constexpr uint32_t WINCORE_REG_MORE_DATA = 234;  // the caller's buffer is too small

extern "C" {

// The length of the first name of the key path `text` of `length` bytes: the index of the
// first '\' that separates names, or `length` when none does. A byte 0x81-0x9F or 0xE0-0xFC
// leads a double-byte character, and the byte after it belongs to that character even when it
// is 0x5C (the ProgID \x83\x5C\x83t\x83g.Server is one name). Advapi32, orvel-reg and the
// COM stand-in's ProgID lookup all split key paths by this rule.
WINCORE_API size_t wincore_reg_name_length(const char* text, size_t length);

// The value of the key `path` (null: the root). 0 with *length = its byte count (0 for a key
// without a value), copied with a NUL after it when `buffer` holds length + 1 bytes; 234 with
// *length set when it does not; a null buffer only asks the length. 2 when there is no key (a
// root always exists).
WINCORE_API uint32_t wincore_reg_get(uint32_t root, const char* path, char* buffer, size_t size,
                                     size_t* length);

// Gives the key `path` (null: the root) the value of `length` bytes at `value`, creating the
// key and its missing parents. 5 when the store cannot be written (not ours, or ignored).
WINCORE_API uint32_t wincore_reg_set(uint32_t root, const char* path, const char* value, size_t length);

// Deletes the key `path`: 2 when it does not exist (ignored stores are empty), 5 when it has
// subkeys, is the root itself or its store cannot be written.
WINCORE_API uint32_t wincore_reg_delete(uint32_t root, const char* path);

// Called for each key below the root in file order (a parent before its subkeys), with its
// path from the root and its value, or a null value when it has none. The root itself comes
// first, as "", only when it has a value. Both texts end in a NUL.
typedef void wincore_reg_visitor(void* context, const char* path, const char* value, size_t length);
// 0, or 6 for a bad root. Ignored stores list nothing.
WINCORE_API uint32_t wincore_reg_list(uint32_t root, wincore_reg_visitor* visit, void* context);

// The file behind HKCU or HKLM, with a NUL: 0; 234 when `size` is too small; 2 when there is
// none (no home folder); 6 for HKCR (it has no file of its own) or another word.
WINCORE_API uint32_t wincore_reg_file(uint32_t root, char* buffer, size_t size);

// Why the store of HKCU or HKLM is ignored, as a phrase ("the file is a symbolic link"), or
// null when it is used (a missing file is used: it is empty). Null for any other word.
WINCORE_API const char* wincore_reg_ignored(uint32_t root);

}  // extern "C"
