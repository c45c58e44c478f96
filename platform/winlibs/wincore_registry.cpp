// The registry files: locating the two stores, deciding whether they can be trusted, reading
// and writing their line format, and the merged HKCR view over them. Every call reads the files
// afresh; a change holds the store's lock from its read to its rename.
#include "wincore_registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "win_layouts.h"

namespace {

constexpr size_t kMaxName = 255;
constexpr size_t kMaxDepth = 512;
constexpr size_t kMaxValue = size_t{1} << 20;
constexpr off_t kMaxFile = off_t{64} << 20;
constexpr int kOpenFlags = O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

constexpr char kHeader[] =
    "# Orvel-Prolog registry: one key a line, PATH or PATH=VALUE; %XX is the byte XX.\n"
    "# Rewritten whole on every change; comments are not kept.\n";

enum class Store { user, machine };

// A key as the file holds it. `path` keeps the case the key was created with.
struct Entry {
  std::string path;
  bool has_value = false;
  std::string value;
};

// Keys of the map are paths folded by add_folded with each '\' turned into a NUL byte: names
// never hold a NUL, so a key sorts right before its subkeys, and those before its next sibling.
using Keys = std::map<std::string, Entry>;

struct Model {
  Keys keys;
  std::vector<std::string> kept;  // lines that could not be read, written back unchanged
};

struct Location {
  Store store;
  std::string dir;   // the folder that holds the file
  std::string base;  // the file's name in it
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool lead_byte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return (u >= 0x81 && u <= 0x9F) || (u >= 0xE0 && u <= 0xFC);
}

// Appends `name` folded for comparison: ASCII letters to lower case, but a double-byte
// character is kept whole, since its second byte may be 0x41-0x5A and \x83\x41 is another
// character than \x83\x61. Characters are found as wincore_reg_name_length finds them.
void add_folded(const std::string& name, std::string& key) {
  for (size_t i = 0; i < name.size(); i++) {
    if (lead_byte(name[i]) && i + 1 < name.size()) {
      key += name[i];
      key += name[++i];
    } else {
      key += lower(name[i]);
    }
  }
}

std::string key_of(const std::vector<std::string>& parts) {
  std::string key;
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) key += '\0';
    add_folded(parts[i], key);
  }
  return key;
}

bool valid_name(const std::string& name) {
  return !name.empty() && name.size() <= kMaxName && name.find('\0') == std::string::npos;
}

// Splits at each separating '\' (wincore_reg_name_length). `trailing` allows one separator
// at the end, as the API does.
bool split_path(const char* text, size_t length, bool trailing, std::vector<std::string>& parts) {
  parts.clear();
  if (length == 0) return true;
  size_t start = 0;
  for (;;) {
    size_t n = wincore_reg_name_length(text + start, length - start);
    parts.emplace_back(text + start, n);
    if (!valid_name(parts.back()) || parts.size() > kMaxDepth) return false;
    start += n + 1;
    if (start > length || (trailing && start == length)) return true;
  }
}

bool parse_api_path(const char* path, std::vector<std::string>& parts) {
  if (!path) path = "";
  return split_path(path, std::strlen(path), true, parts);
}

// ---- the store's model -------------------------------------------------------------------

// The key of `parts` and its missing parents, each new one named after its parent's stored
// name; the existing entry when there is one.
Entry& add_key(Model& m, const std::vector<std::string>& parts) {
  std::string key, path;
  Entry* e = &m.keys[key];  // the root: always present
  for (size_t i = 0; i < parts.size(); i++) {
    if (i) key += '\0', path += '\\';
    add_folded(parts[i], key);
    auto it = m.keys.find(key);
    if (it == m.keys.end()) {
      it = m.keys.emplace(key, Entry{}).first;
      it->second.path = path + parts[i];
    }
    e = &it->second;
    path = e->path;
  }
  return *e;
}

const Entry* find_key(const Model& m, const std::string& key) {
  auto it = m.keys.find(key);
  return it == m.keys.end() ? nullptr : &it->second;
}

bool has_subkeys(const Model& m, const std::string& key) {
  auto next = m.keys.upper_bound(key);
  return next != m.keys.end() && next->first.size() > key.size() &&
         next->first.compare(0, key.size(), key) == 0 && next->first[key.size()] == '\0';
}

// ---- the line format -----------------------------------------------------------------------

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

bool decode(const char* s, size_t n, std::string& out) {
  out.clear();
  for (size_t i = 0; i < n; i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (n - i < 3) return false;
    int hi = hex_digit(s[i + 1]);
    int lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

void encode(const std::string& s, bool path, bool line_start, bool line_end, std::string& out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (size_t i = 0; i < s.size(); i++) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    bool escape = c < 0x20 || c == 0x7F || c == '%' || (path && c == '=') ||
                  (line_start && i == 0 && c == '#') || (line_end && i + 1 == s.size() && c == ' ');
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

// One line, without its LF; false when it cannot be read.
bool parse_line(const std::string& line, Model& m) {
  size_t eq = line.find('=');
  bool has_value = eq != std::string::npos;
  size_t path_end = has_value ? eq : line.size();
  std::string path, value;
  std::vector<std::string> parts;
  if (!decode(line.data(), path_end, path)) return false;
  if (path.empty() && !has_value) return false;
  if (!split_path(path.data(), path.size(), false, parts)) return false;
  if (has_value && !decode(line.data() + eq + 1, line.size() - eq - 1, value)) return false;
  Entry& e = add_key(m, parts);
  e.has_value = has_value;
  e.value = std::move(value);
  return true;
}

void parse_text(const std::string& text, Model& m) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (!parse_line(line, m)) m.kept.push_back(std::move(line));
  }
}

std::string render(const Model& m) {
  std::string out = kHeader;
  for (const std::string& line : m.kept) out += line + '\n';
  for (const auto& [key, e] : m.keys) {
    if (key.empty() && !e.has_value) continue;  // the root is always there
    encode(e.path, true, true, !e.has_value, out);
    if (e.has_value) {
      out += '=';
      encode(e.value, false, false, true, out);
    }
    out += '\n';
  }
  return out;
}

// ---- where the stores are, and whether to trust them -----------------------------------------

bool absolute(const char* s) { return s && s[0] == '/'; }

bool locate(Store store, Location& loc) {
  loc.store = store;
  loc.base = "registry";
  if (store == Store::machine) {
    const char* named = std::getenv("ORVEL_REGISTRY_MACHINE");
    if (!named || !*named) {
      loc.dir = "/etc/orvel-prolog";
      return true;
    }
    std::string file = named;
    size_t slash = file.find_last_of('/');
    loc.dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    loc.base = slash == std::string::npos ? file : file.substr(slash + 1);
    return !loc.base.empty() && loc.base != "." && loc.base != "..";
  }
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (absolute(config)) {
    loc.dir = std::string(config) + "/orvel-prolog";
    return true;
  }
  std::string home;
  const char* env_home = std::getenv("HOME");
  if (absolute(env_home)) {
    home = env_home;
  } else {
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &found) != 0 || !found || !absolute(found->pw_dir))
      return false;
    home = found->pw_dir;
  }
  loc.dir = home + "/.config/orvel-prolog";
  return true;
}

bool owner_ok(uid_t owner, Store store) {
  return owner == geteuid() || (store == Store::machine && owner == 0);
}

// Why the folder open at `dfd` cannot be trusted, or null.
const char* distrust_folder(int dfd, Store store) {
  struct stat st, up;
  if (fstat(dfd, &st) != 0 || fstatat(dfd, "..", &up, 0) != 0) return "its folder cannot be examined";
  if (!owner_ok(st.st_uid, store)) return "its folder belongs to another user";
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return "its folder is writable by group or others";
  if (up.st_uid != 0 && up.st_uid != geteuid()) return "the folder above it belongs to another user";
  if ((up.st_mode & (S_IWGRP | S_IWOTH)) && !(up.st_mode & S_ISVTX))
    return "the folder above it is writable by others";
  return nullptr;
}

bool read_all(int fd, std::string& text) {
  char buf[16384];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (text.size() + static_cast<size_t>(n) > static_cast<size_t>(kMaxFile)) return false;
    text.append(buf, static_cast<size_t>(n));
  }
}

// Reads the store's file in the trusted folder `dfd` into `m`; a missing file is empty. Why the
// file cannot be trusted or read, or null; `m` stays empty then.
const char* load_file(int dfd, const Location& loc, Model& m) {
  int fd = openat(dfd, loc.base.c_str(), O_RDONLY | O_NONBLOCK | kOpenFlags);
  if (fd < 0) {
    if (errno == ENOENT) return nullptr;
    return errno == ELOOP ? "the file is a symbolic link" : "the file cannot be read";
  }
  struct stat st;
  const char* why = nullptr;
  std::string text;
  if (fstat(fd, &st) != 0)
    why = "the file cannot be read";
  else if (!S_ISREG(st.st_mode))
    why = "the file is not a regular file";
  else if (!owner_ok(st.st_uid, loc.store))
    why = "the file belongs to another user";
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "the file is writable by group or others";
  else if (st.st_size > kMaxFile || !read_all(fd, text))
    why = "the file cannot be read";
  close(fd);
  if (!why) parse_text(text, m);
  return why;
}

int open_folder(const std::string& dir) { return open(dir.c_str(), O_RDONLY | O_DIRECTORY | kOpenFlags); }

// The store as it is now, without its lock (a file is only ever replaced whole). Missing
// stores are empty; ignored ones too, with the reason.
const char* read_store(Store store, Model& m) {
  Location loc;
  if (!locate(store, loc)) return nullptr;
  int dfd = open_folder(loc.dir);
  if (dfd < 0)
    return errno == ENOENT  ? nullptr
           : errno == ELOOP ? "its folder is a symbolic link"
                            : "its folder cannot be read";
  const char* why = distrust_folder(dfd, store);
  if (!why) why = load_file(dfd, loc, m);
  close(dfd);
  return why;
}

// mkdir -p, giving each folder it makes exactly `mode` whatever the umask.
bool make_folders(const std::string& dir, mode_t mode, int depth) {
  if (mkdir(dir.c_str(), mode) != 0) {
    if (errno == EEXIST) return true;
    size_t slash = dir.find_last_of('/');
    if (errno != ENOENT || depth > 32 || slash == std::string::npos || slash == 0) return false;
    if (!make_folders(dir.substr(0, slash), mode, depth + 1)) return false;
    if (mkdir(dir.c_str(), mode) != 0) return errno == EEXIST;
  }
  int fd = open_folder(dir);
  if (fd < 0) return false;
  bool ok = fchmod(fd, mode) == 0;
  close(fd);
  return ok;
}

// Takes the store's lock in the trusted folder `dfd`: the descriptor to close, or -1.
int lock_store(int dfd, const Location& loc) {
  std::string name = loc.base + ".lock";
  int fd = openat(dfd, name.c_str(), O_RDWR | O_CREAT | kOpenFlags, 0600);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)) {
    close(fd);
    return -1;
  }
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes NAME.new with the store's mode and renames it over the file.
bool save(int dfd, const Location& loc, const Model& m) {
  std::string temp = loc.base + ".new";
  unlinkat(dfd, temp.c_str(), 0);  // left by a writer that died; we hold the lock
  int fd = openat(dfd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | kOpenFlags, 0600);
  if (fd < 0) return false;
  mode_t mode = loc.store == Store::user ? 0600 : 0644;
  bool ok = fchmod(fd, mode) == 0 && write_all(fd, render(m)) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = renameat(dfd, temp.c_str(), dfd, loc.base.c_str()) == 0;
  if (!ok) {
    unlinkat(dfd, temp.c_str(), 0);
    return false;
  }
  fsync(dfd);
  return true;
}

// Runs `change(model)` on the store under its lock and saves the model when it answers 0.
// A store that cannot be written (ignored, not ours, no
// home) answers what the change answers on the store as it reads, else 5: a missing key is
// reported as missing rather than as refused.
template <class Change>
uint32_t update(Store store, bool create, Change change) {
  Location loc;
  int dfd = -1, lock = -1;
  uint32_t result = WINCORE_REG_DENIED;
  bool done = false;
  if (locate(store, loc) && (!create || make_folders(loc.dir, store == Store::user ? 0700 : 0755, 0)) &&
      (dfd = open_folder(loc.dir)) >= 0 && !distrust_folder(dfd, store) &&
      (lock = lock_store(dfd, loc)) >= 0) {
    Model m;
    if (!load_file(dfd, loc, m)) {
      result = change(m);
      if (result == WINCORE_REG_OK && !save(dfd, loc, m)) result = WINCORE_REG_DENIED;
      done = true;
    }
  }
  if (lock >= 0) close(lock);
  if (dfd >= 0) close(dfd);
  if (done) return result;
  Model m;
  read_store(store, m);
  result = change(m);
  return result != WINCORE_REG_OK ? result : WINCORE_REG_DENIED;
}

uint32_t set_in(Store store, const std::vector<std::string>& parts, const char* value, size_t length) {
  return update(store, true, [&](Model& m) {
    Entry& e = add_key(m, parts);
    e.has_value = true;
    e.value.assign(value, length);
    return WINCORE_REG_OK;
  });
}

uint32_t delete_in(Store store, const std::vector<std::string>& parts) {
  std::string key = key_of(parts);
  return update(store, false, [&](Model& m) {
    if (!find_key(m, key)) return WINCORE_REG_NOT_FOUND;
    if (has_subkeys(m, key)) return WINCORE_REG_DENIED;
    m.keys.erase(key);
    return WINCORE_REG_OK;
  });
}

bool valid_root(uint32_t root) {
  return root == WIN_HKEY_CLASSES_ROOT || root == WIN_HKEY_CURRENT_USER || root == WIN_HKEY_LOCAL_MACHINE;
}

Store store_of(uint32_t root) { return root == WIN_HKEY_LOCAL_MACHINE ? Store::machine : Store::user; }

// HKCR's paths are those below Software\Classes of either store.
void below_classes(std::vector<std::string>& parts) { parts.insert(parts.begin(), {"Software", "Classes"}); }

// Where a write or deletion of the HKCR key goes: HKCU when the key is there already.
Store classes_target(const std::vector<std::string>& parts) {
  Model user;
  read_store(Store::user, user);
  return find_key(user, key_of(parts)) ? Store::user : Store::machine;
}

// HKCR's root as a map key, and the length of "Software\Classes\" in a stored path (the same
// whatever its case).
std::string classes_key() {
  std::vector<std::string> parts;
  below_classes(parts);
  return key_of(parts);
}
constexpr size_t kClassesPrefix = 17;

struct Listed {
  std::string path;    // from HKCR's root
  const Entry* entry;  // the key whose value the view shows
};

// Adds the keys below Software\Classes of `m` to the merged view; a key already there (from
// HKCU) takes this one's value only when it has none of its own.
void collect_classes(const Model& m, std::map<std::string, Listed>& view) {
  std::string prefix = classes_key();
  for (auto it = m.keys.lower_bound(prefix);
       it != m.keys.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    const std::string& key = it->first;
    std::string rel, path;
    if (key.size() > prefix.size()) {
      if (key[prefix.size()] != '\0') continue;
      rel = key.substr(prefix.size() + 1);
      path = it->second.path.substr(kClassesPrefix);
    }
    auto [found, fresh] = view.emplace(rel, Listed{path, &it->second});
    if (!fresh && !found->second.entry->has_value && it->second.has_value) found->second.entry = &it->second;
  }
}

}  // namespace

extern "C" {

size_t wincore_reg_name_length(const char* text, size_t length) {
  size_t i = 0;
  while (i < length && text[i] != '\\') {
    i += lead_byte(text[i]) && i + 1 < length ? 2 : 1;
  }
  return i;
}

uint32_t wincore_reg_get(uint32_t root, const char* path, char* buffer, size_t size, size_t* length) {
  if (!valid_root(root)) return WINCORE_REG_BAD_ROOT;
  std::vector<std::string> parts;
  if (!parse_api_path(path, parts)) return WINCORE_REG_BAD_PATH;
  const Entry* e = nullptr;
  bool root_itself = parts.empty();
  Model first, second;
  if (root == WIN_HKEY_CLASSES_ROOT) {
    below_classes(parts);
    std::string key = key_of(parts);
    // HKCU's value, else HKLM's: a key that HKCU has without a value does not hide HKLM's.
    read_store(Store::user, first);
    read_store(Store::machine, second);
    const Entry* mine = find_key(first, key);
    const Entry* machine = find_key(second, key);
    e = mine && (mine->has_value || !machine || !machine->has_value) ? mine : machine;
  } else {
    read_store(store_of(root), first);
    e = find_key(first, key_of(parts));
  }
  if (!e && !root_itself) return WINCORE_REG_NOT_FOUND;  // a root always exists
  size_t n = e && e->has_value ? e->value.size() : 0;
  if (length) *length = n;
  if (!buffer) return WINCORE_REG_OK;
  if (size <= n) return WINCORE_REG_MORE_DATA;
  if (n) std::memcpy(buffer, e->value.data(), n);
  buffer[n] = '\0';
  return WINCORE_REG_OK;
}

uint32_t wincore_reg_set(uint32_t root, const char* path, const char* value, size_t length) {
  if (!valid_root(root)) return WINCORE_REG_BAD_ROOT;
  std::vector<std::string> parts;
  if (!parse_api_path(path, parts) || (!value && length) || length > kMaxValue) return WINCORE_REG_BAD_PATH;
  if (!value) value = "";
  if (root != WIN_HKEY_CLASSES_ROOT) return set_in(store_of(root), parts, value, length);
  below_classes(parts);
  return set_in(classes_target(parts), parts, value, length);
}

uint32_t wincore_reg_delete(uint32_t root, const char* path) {
  if (!valid_root(root)) return WINCORE_REG_BAD_ROOT;
  std::vector<std::string> parts;
  if (!parse_api_path(path, parts)) return WINCORE_REG_BAD_PATH;
  if (parts.empty()) return WINCORE_REG_DENIED;
  if (root != WIN_HKEY_CLASSES_ROOT) return delete_in(store_of(root), parts);
  below_classes(parts);
  return delete_in(classes_target(parts), parts);
}

uint32_t wincore_reg_list(uint32_t root, wincore_reg_visitor* visit, void* context) {
  if (!valid_root(root)) return WINCORE_REG_BAD_ROOT;
  auto show = [&](const std::string& path, const Entry& e) {
    visit(context, path.c_str(), e.has_value ? e.value.c_str() : nullptr, e.has_value ? e.value.size() : 0);
  };
  Model first, second;
  if (root != WIN_HKEY_CLASSES_ROOT) {
    read_store(store_of(root), first);
    for (const auto& [key, e] : first.keys)
      if (!key.empty() || e.has_value) show(e.path, e);
    return WINCORE_REG_OK;
  }
  read_store(Store::user, first);
  read_store(Store::machine, second);
  std::map<std::string, Listed> view;
  collect_classes(first, view);
  collect_classes(second, view);
  for (const auto& [key, listed] : view)
    if (!key.empty() || listed.entry->has_value) show(listed.path, *listed.entry);
  return WINCORE_REG_OK;
}

uint32_t wincore_reg_file(uint32_t root, char* buffer, size_t size) {
  if (root != WIN_HKEY_CURRENT_USER && root != WIN_HKEY_LOCAL_MACHINE) return WINCORE_REG_BAD_ROOT;
  Location loc;
  if (!locate(store_of(root), loc)) return WINCORE_REG_NOT_FOUND;
  std::string file = loc.dir == "/" ? "/" + loc.base : loc.dir + "/" + loc.base;
  if (!buffer || size <= file.size()) return WINCORE_REG_MORE_DATA;
  std::memcpy(buffer, file.c_str(), file.size() + 1);
  return WINCORE_REG_OK;
}

const char* wincore_reg_ignored(uint32_t root) {
  if (root != WIN_HKEY_CURRENT_USER && root != WIN_HKEY_LOCAL_MACHINE) return nullptr;
  Model m;
  return read_store(store_of(root), m);
}

}  // extern "C"
