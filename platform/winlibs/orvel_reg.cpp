// orvel-reg: shows and edits the registry that the stand-in libraries read and write, through
// the same code (libwincore). One command a run; see kUsage.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "win_layouts.h"
#include "wincore_registry.h"

namespace {

// Printed on stdout for --help, and after the error line on stderr for each usage error. The exit
// statuses it lists are the values returned by usage_error and refused.
constexpr char kUsage[] =
    "usage: orvel-reg dump [ROOT]\n"
    "       orvel-reg get ROOT KEY\n"
    "       orvel-reg set ROOT KEY VALUE\n"
    "       orvel-reg delete ROOT KEY\n"
    "\n"
    "Shows and edits the registry of the 32-bit programs' ADVAPI32 and OLE32.\n"
    "ROOT is HKCU (your own keys), HKLM (the machine's, which only root may change) or\n"
    "HKCR (the classes: HKCU\\Software\\Classes over HKLM\\Software\\Classes); dump without\n"
    "ROOT shows HKCU and HKLM. KEY is a path such as 'Software\\Classes\\My.Server': quote\n"
    "its backslashes from the shell. Each key holds one value, its default value; names\n"
    "ignore case. set creates the missing keys of the path; delete removes one key, which\n"
    "must have no subkeys.\n"
    "\n"
    "dump prints a line a key, ROOT\\KEY or ROOT\\KEY = VALUE, with control bytes, '%' and a\n"
    "blank at the end shown as %XX; get prints the value as it is.\n"
    "\n"
    "Exit status: 0 done; 1 refused (no such key, a key with subkeys, a registry file that\n"
    "cannot be written or is ignored because others could change it); 2 bad command line.\n";

// A root as the command line names it. short_name is also the prefix of every dump line and error
// message, and word is the handle passed to libwincore.
struct Root {
  const char* short_name;
  const char* long_name;
  win_word word;
};

constexpr Root kRoots[] = {
    {"HKCR", "HKEY_CLASSES_ROOT", WIN_HKEY_CLASSES_ROOT},
    {"HKCU", "HKEY_CURRENT_USER", WIN_HKEY_CURRENT_USER},
    {"HKLM", "HKEY_LOCAL_MACHINE", WIN_HKEY_LOCAL_MACHINE},
};

// Matches either name, ignoring case: hkcu and HKEY_Current_User both find the HKCU entry. Any
// other text gives null.
const Root* find_root(const char* name) {
  for (const Root& r : kRoots)
    if (strcasecmp(name, r.short_name) == 0 || strcasecmp(name, r.long_name) == 0) return &r;
  return nullptr;
}

int usage_error(const char* why) {
  std::fprintf(stderr, "orvel-reg: %s\n%s", why, kUsage);
  return 2;
}

// Any code not listed here reads as plain failed.
const char* describe(uint32_t code) {
  switch (code) {
    case WINCORE_REG_NOT_FOUND:
      return "no such key";
    case WINCORE_REG_DENIED:
      return "access denied (a key with subkeys, or a registry file not writable)";
    case WINCORE_REG_BAD_PATH:
      return "not a valid key path";
    default:
      return "failed";
  }
}

// what is the verb of the message. run passes the command name itself, giving lines such as
// "cannot delete HKCU\Software\X: no such key".
int refused(const char* what, const Root& root, const char* key, uint32_t code) {
  std::fprintf(stderr, "orvel-reg: cannot %s %s\\%s: %s\n", what, root.short_name, key, describe(code));
  return 1;
}

// Reports a store that is ignored; true when there is one.
bool report_ignored(win_word store) {
  const char* why = wincore_reg_ignored(store);
  if (!why) return false;
  char file[4096];
  // When the file name cannot be had, the message still reads as a sentence.
  if (wincore_reg_file(store, file, sizeof file) != WINCORE_REG_OK) std::strcpy(file, "its file");
  std::fprintf(stderr, "orvel-reg: %s: ignoring %s: %s\n", store == WIN_HKEY_CURRENT_USER ? "HKCU" : "HKLM",
               file, why);
  return true;
}

// Control bytes and '%' as %XX, and a blank that would end the line, so that a dump line
// shows the whole text.
void put_escaped(const char* text, size_t length, bool line_end, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < length; i++) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A blank is escaped only as the last byte of a line, where it would not show: 'a ' prints as
    // a%20 there, while 'a b' is kept. '%' itself becomes %25, so every %XX in the output decodes
    // one way.
    if (c < 0x20 || c == 0x7F || c == '%' || (line_end && i + 1 == length && c == ' ')) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

struct DumpContext {
  const char* root;
};

// Called once per key by wincore_reg_list. An empty path is the root itself and prints only its
// name. A null value prints no ' = ' part, so the path ends the line and its trailing blank is
// escaped. Embedded zero bytes in a value show as %00.
void dump_key(void* context, const char* path, const char* value, size_t length) {
  std::string line = static_cast<DumpContext*>(context)->root;
  if (*path) {
    line += '\\';
    put_escaped(path, std::strlen(path), !value, line);
  }
  if (value) {
    line += " = ";
    put_escaped(value, length, true, line);
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
}

int dump(const Root* only) {
  bool ignored = false;
  for (const Root& r : kRoots) {
    // With a ROOT, only that root is listed. Without one, HKCR is skipped, since its keys are
    // those under HKCU and HKLM Software\Classes.
    if (only ? &r != only : r.word == WIN_HKEY_CLASSES_ROOT) continue;
    // HKCR draws on both stores and reports both, while HKCU and HKLM each report only their own.
    // An ignored store makes the status 1, but the listing still runs.
    if (r.word != WIN_HKEY_LOCAL_MACHINE) ignored |= report_ignored(WIN_HKEY_CURRENT_USER);
    if (r.word != WIN_HKEY_CURRENT_USER) ignored |= report_ignored(WIN_HKEY_LOCAL_MACHINE);
    DumpContext context{r.short_name};
    wincore_reg_list(r.word, dump_key, &context);
  }
  return ignored ? 1 : 0;
}

int get(const Root& root, const char* key) {
  size_t length = 0;
  std::string value;
  uint32_t code;
  do {  // the first read learns the length of a value that is not empty
    value.resize(length + 1);
    // The loop relies on a WINCORE_REG_MORE_DATA result leaving the needed length in length. The
    // buffer is then sized length+1 and the value read again.
    code = wincore_reg_get(root.word, key, value.data(), value.size(), &length);
  } while (code == WINCORE_REG_MORE_DATA);
  if (code != WINCORE_REG_OK) return refused("read", root, key, code);
  // The byte past the value exists because of the +1 and becomes the newline. A value of N bytes
  // is written as N bytes plus '\n', and an empty one as '\n' alone.
  value[length] = '\n';
  std::fwrite(value.data(), 1, length + 1, stdout);
  return 0;
}

struct Command {
  const char* name;
  int fewest, most;  // operands
};

constexpr Command kCommands[] = {{"dump", 0, 1}, {"get", 2, 2}, {"set", 3, 3}, {"delete", 2, 2}};

int run(int argc, char** argv) {
  if (argc < 2) return usage_error("no command");
  std::string name = argv[1];
  if (name == "--help" || name == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& c : kCommands)
    if (name == c.name) command = &c;
  if (!command) return usage_error("unknown command");
  int given = argc - 2;
  if (given < command->fewest || given > command->most) return usage_error("wrong number of operands");
  // Every command with operands takes ROOT first. dump with no operands leaves root null, which
  // means HKCU and HKLM.
  const Root* root = given > 0 ? find_root(argv[2]) : nullptr;
  if (given > 0 && !root) return usage_error("ROOT is HKCR, HKCU or HKLM");
  if (name == "dump") return dump(root);
  // Only get, set and delete reach here. Their operand counts ensure argv[3] exists, and for set
  // argv[4] as well.
  const char* key = argv[3];
  if (name == "get") return get(*root, key);
  uint32_t code = name == "set" ? wincore_reg_set(root->word, key, argv[4], std::strlen(argv[4]))
                                : wincore_reg_delete(root->word, key);
  return code == WINCORE_REG_OK ? 0 : refused(name.c_str(), *root, key, code);
}

}  // namespace

int main(int argc, char** argv) {
  int status = run(argc, argv);
  // A failed flush, such as a write error on redirected output, turns success into 1. A refused or
  // usage status is kept as it was.
  if (std::fflush(stdout) != 0 && status == 0) {
    std::fprintf(stderr, "orvel-reg: cannot write the output\n");
    status = 1;
  }
  return status;
}
