// The registry: advapi32's two functions and the wincore API under them, on stores in a
// temporary folder (HOME, XDG_CONFIG_HOME and ORVEL_REGISTRY_MACHINE point there).
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "win_layouts.h"
#include "wincore_heap.h"
#include "wincore_registry.h"

extern "C" win_word RegSetValueA(win_word hKey, win_word lpSubKey, win_word dwType, win_word lpData,
                                 win_word cbData);
extern "C" win_word RegDeleteKeyA(win_word hKey, win_word lpSubKey);

namespace {

constexpr win_word HKCR = WIN_HKEY_CLASSES_ROOT;
constexpr win_word HKCU = WIN_HKEY_CURRENT_USER;
constexpr win_word HKLM = WIN_HKEY_LOCAL_MACHINE;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

mode_t mode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

int remove_entry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// The value of a key, or "<N>" for the error code N.
std::string read_value(win_word root, const std::string& path) {
  size_t length = 0;
  uint32_t code = wincore_reg_get(root, path.c_str(), nullptr, 0, &length);
  if (code) return "<" + std::to_string(code) + ">";
  std::string value(length + 1, '\0');
  code = wincore_reg_get(root, path.c_str(), value.data(), value.size(), &length);
  if (code) return "<" + std::to_string(code) + ">";
  value.resize(length);
  return value;
}

// Every key as "PATH" or "PATH=VALUE", in listing order.
std::vector<std::string> listing(win_word root) {
  std::vector<std::string> out;
  wincore_reg_list(
      root,
      [](void* context, const char* path, const char* value, size_t length) {
        std::string line = path;
        if (value) line += "=" + std::string(value, length);
        static_cast<std::vector<std::string>*>(context)->push_back(line);
      },
      &out);
  return out;
}

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/orvel-registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "ORVEL_REGISTRY_MACHINE"}) {
      const char* old = std::getenv(name);
      saved_.emplace_back(
          name, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
    }
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    use_config("config");
    setenv("ORVEL_REGISTRY_MACHINE", machine_file().c_str(), 1);
  }
  void TearDown() override {
    for (auto& [name, old] : saved_) {
      if (old.first)
        setenv(name.c_str(), old.second.c_str(), 1);
      else
        unsetenv(name.c_str());
    }
    for (void* block : blocks_) wincore_free(block);
    nftw(dir_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }

  // Points XDG_CONFIG_HOME at a fresh folder below the test's own.
  void use_config(const std::string& name) {
    config_ = dir_ + "/" + name;
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
  }
  std::string user_folder() const { return config_ + "/orvel-prolog"; }
  std::string user_file() const { return user_folder() + "/registry"; }
  std::string machine_file() const { return dir_ + "/machine/registry"; }

  // A copy of `text` in low memory, as a program passes it.
  win_word low(const std::string& text) {
    char* p = static_cast<char*>(wincore_alloc(text.size() + 1));
    blocks_.push_back(p);
    std::memcpy(p, text.c_str(), text.size() + 1);
    return wincore_word(p);
  }
  win_word set(win_word root, const std::string& path, const std::string& value) {
    return RegSetValueA(root, low(path), 1, low(value), static_cast<win_word>(value.size()));
  }
  win_word del(win_word root, const std::string& path) { return RegDeleteKeyA(root, low(path)); }

  std::string dir_, config_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
  std::vector<void*> blocks_;
};

TEST_F(Registry, SetsReadsAndDeletesKeys) {
  // The modes must not depend on the umask, neither too open nor too closed.
  mode_t old_mask = umask(0);
  EXPECT_EQ(set(HKCU, "Software\\Classes\\Orvel.Test\\CLSID", "{1}"), 0u);
  umask(077);
  EXPECT_EQ(set(HKLM, "Software\\Classes\\Orvel.Test", "machine"), 0u);
  umask(old_mask);
  EXPECT_EQ(mode_of(user_file()), 0600u);
  EXPECT_EQ(mode_of(user_folder()), 0700u);
  EXPECT_EQ(mode_of(config_), 0700u);
  EXPECT_EQ(mode_of(machine_file()), 0644u);
  EXPECT_EQ(mode_of(dir_ + "/machine"), 0755u);

  // Names ignore case and keep the case they were made with; cbData is not used.
  EXPECT_EQ(read_value(HKCU, "SOFTWARE\\classes\\orvel.TEST\\clsid"), "{1}");
  EXPECT_EQ(RegSetValueA(HKCU, low("software\\CLASSES\\ORVEL.test\\Clsid"), 1, low("{2}"), 1), 0u);
  EXPECT_EQ(listing(HKCU),
            (std::vector<std::string>{"Software", "Software\\Classes", "Software\\Classes\\Orvel.Test",
                                      "Software\\Classes\\Orvel.Test\\CLSID={2}"}));

  std::string before = slurp(user_file());
  EXPECT_EQ(del(HKCU, "Software\\Classes\\Orvel.Test"), 5u);  // it has a subkey
  EXPECT_EQ(slurp(user_file()), before);
  EXPECT_EQ(del(HKCU, "software\\classes\\orvel.test\\clsid"), 0u);
  EXPECT_EQ(del(HKCU, "Software\\Classes\\Orvel.Test\\CLSID"), 2u);
  EXPECT_EQ(read_value(HKCU, "Software\\Classes\\Orvel.Test\\CLSID"), "<2>");
  EXPECT_EQ(read_value(HKCU, "Software\\Classes\\Orvel.Test"), "");  // made on the way, no value
  EXPECT_EQ(del(HKCU, "Software\\Classes\\Orvel.Test"), 0u);
  EXPECT_EQ(del(HKCU, "Nowhere"), 2u);
  EXPECT_EQ(read_value(HKLM, "Software\\Classes\\Orvel.Test"), "machine");
}

TEST_F(Registry, RefusesBadArgumentsWithoutWriting) {
  const std::string long_name(256, 'n');
  struct Row {
    const char* what;
    std::function<win_word()> call;
    win_word expected;
  } rows[] = {
      {"HKEY_USERS", [&] { return set(0x80000003u, "a", "v"); }, 6},
      {"handle 0", [&] { return set(0, "a", "v"); }, 6},
      {"delete, other handle", [&] { return del(0x12345678u, "a"); }, 6},
      {"REG_EXPAND_SZ", [&] { return RegSetValueA(HKCU, low("a"), 2, low("v"), 1); }, 87},
      {"REG_DWORD", [&] { return RegSetValueA(HKCU, low("a"), 4, low("v"), 4); }, 87},
      {"no data", [&] { return RegSetValueA(HKCU, low("a"), 1, 0, 0); }, 87},
      {"leading backslash", [&] { return set(HKCU, "\\a", "v"); }, 87},
      {"empty part", [&] { return set(HKCU, "a\\\\b", "v"); }, 87},
      {"256-byte name", [&] { return set(HKCU, long_name, "v"); }, 87},
      {"delete, no name", [&] { return RegDeleteKeyA(HKCU, 0); }, 87},
      {"delete the root", [&] { return del(HKCU, ""); }, 5},
      {"delete the HKCR root", [&] { return del(HKCR, ""); }, 5},
  };
  for (const Row& row : rows) EXPECT_EQ(row.call(), row.expected) << row.what;
  EXPECT_NE(access(user_file().c_str(), F_OK), 0);
  EXPECT_NE(access(machine_file().c_str(), F_OK), 0);
  EXPECT_EQ(read_value(HKCU, ""), "");  // a root exists without a file

  EXPECT_EQ(set(HKCU, long_name.substr(1) + "\\", "v"), 0u);  // 255 bytes and a trailing '\'
  EXPECT_EQ(read_value(HKCU, long_name.substr(1)), "v");
  EXPECT_EQ(RegSetValueA(HKCU, 0, 1, low("root's own"), 0), 0u);
  EXPECT_EQ(read_value(HKCU, ""), "root's own");
}

// Names are Shift JIS: a '\' that is the second byte of a double-byte character (\x83\x5C)
// belongs to the name, and a second byte 0x41-0x5A is no letter that case folding could
// change (\x83\x41 and \x83\x61 are two characters). Lead bytes are 0x81-0x9F and 0xE0-0xFC;
// 0x80, 0xA0 and 0xFD are not.
TEST_F(Registry, SecondByteOfADoubleByteCharacterIsNoSeparator) {
  struct Row {
    const char* path;
    std::vector<std::string> keys;  // the listing after setting the path's value to "v"
    const char* other = nullptr;    // another key, set to "w" after it
  } rows[] = {
      {"\x83\x5C", {"\x83\x5C=v"}},
      {"\x83\x5C\x83t\x83g.Server\\CLSID",
       {"\x83\x5C\x83t\x83g.Server", "\x83\x5C\x83t\x83g.Server\\CLSID=v"}},
      {"\x83\x5C\\\x83\x5C\\", {"\x83\x5C", "\x83\x5C\\\x83\x5C=v"}},  // a trailing separator
      {"\x83\x83\\b", {"\x83\x83", "\x83\x83\\b=v"}},  // 0x83 as a second byte leads nothing
      {"\x81\x5C\\\xE0\x5C\\\xFC\x5C",
       {"\x81\x5C", "\x81\x5C\\\xE0\x5C", "\x81\x5C\\\xE0\x5C\\\xFC\x5C=v"}},
      {"\x80\\\xA0\\\xFD\\c", {"\x80", "\x80\\\xA0", "\x80\\\xA0\\\xFD", "\x80\\\xA0\\\xFD\\c=v"}},
      {"S\\C\\\x83\x41.Server",
       {"S", "S\\C", "S\\C\\\x83\x41.Server=v", "S\\C\\\x83\x61.Server=w"},
       "s\\c\\\x83\x61.Server"},
      // \x83\x83 is one character and \x83Z the next
      {"\x83\x83\x83Z", {"\x83\x83\x83Z=v", "\x83\x83\x83z=w"}, "\x83\x83\x83z"},
      {"a\x83", {"a\x83=v"}},  // a lead byte at the end is a name's last byte
  };
  int n = 0;
  for (const Row& row : rows) {
    use_config("sjis" + std::to_string(n++));
    ASSERT_EQ(set(HKCU, row.path, "v"), 0u) << row.path;
    if (row.other) {
      ASSERT_EQ(set(HKCU, row.other, "w"), 0u) << row.other;
    }
    EXPECT_EQ(listing(HKCU), row.keys) << row.path;  // read back from the file
    EXPECT_EQ(read_value(HKCU, row.path), "v") << row.path;
    if (!row.other) continue;
    EXPECT_EQ(read_value(HKCU, row.other), "w") << row.other;
    // each goes on its own: deleting one leaves the other
    EXPECT_EQ(del(HKCU, row.path), 0u) << row.path;
    EXPECT_EQ(read_value(HKCU, row.path), "<2>") << row.path;
    EXPECT_EQ(read_value(HKCU, row.other), "w") << row.other;
    EXPECT_EQ(del(HKCU, row.other), 0u) << row.other;
    EXPECT_EQ(read_value(HKCU, row.other), "<2>") << row.other;
  }
  // A letter after a double-byte character, or after a byte that leads none, still folds.
  EXPECT_EQ(set(HKCU, "\x83\x41X\\\x80Y", "v"), 0u);
  EXPECT_EQ(read_value(HKCU, "\x83\x41x\\\x80y"), "v");
  EXPECT_EQ(del(HKCU, "\x83\x41x\\\x80y"), 0u);
  EXPECT_EQ(del(HKCU, "\x83\x41x"), 0u);
  EXPECT_EQ(set(HKCU, "\x83\x5C\\\\x", "v"), 87u);  // a separator, then an empty name
  EXPECT_EQ(del(HKCU, "\x83\x5C\\\x83\x5C"), 2u);
  EXPECT_EQ(del(HKCU, "a\x83"), 0u);
  EXPECT_EQ(listing(HKCU), std::vector<std::string>{});
}

TEST_F(Registry, ClassesRootReadsUserThenMachine) {
  EXPECT_EQ(set(HKLM, "Software\\Classes\\P\\CLSID", "machine"), 0u);
  EXPECT_EQ(read_value(HKCR, "p\\clsid"), "machine");
  EXPECT_EQ(set(HKCU, "Software\\Classes\\P\\CLSID", "user"), 0u);
  EXPECT_EQ(read_value(HKCR, "P\\CLSID"), "user");
  // A key that HKCU has without a value does not hide HKLM's value.
  EXPECT_EQ(set(HKLM, "Software\\Classes\\P", "described"), 0u);
  EXPECT_EQ(read_value(HKCR, "P"), "described");
  EXPECT_EQ(read_value(HKCR, "Missing"), "<2>");

  // Writes and deletions go to HKCU where it has the key, else to HKLM.
  EXPECT_EQ(set(HKCR, "p\\clsid", "user again"), 0u);
  EXPECT_EQ(read_value(HKCU, "Software\\Classes\\P\\CLSID"), "user again");
  EXPECT_EQ(read_value(HKLM, "Software\\Classes\\P\\CLSID"), "machine");
  EXPECT_EQ(set(HKCR, "Q", "new class"), 0u);
  EXPECT_EQ(read_value(HKLM, "Software\\Classes\\Q"), "new class");
  EXPECT_EQ(read_value(HKCU, "Software\\Classes\\Q"), "<2>");
  EXPECT_EQ(listing(HKCR), (std::vector<std::string>{"P=described", "P\\CLSID=user again", "Q=new class"}));
  EXPECT_EQ(del(HKCR, "P\\CLSID"), 0u);
  EXPECT_EQ(read_value(HKCR, "P\\CLSID"), "machine");
  EXPECT_EQ(del(HKCR, "P\\CLSID"), 0u);
  EXPECT_EQ(del(HKCR, "P\\CLSID"), 2u);

  // A machine store that cannot be written refuses a new class.
  std::ofstream(dir_ + "/blocker") << "a file, not a folder";
  setenv("ORVEL_REGISTRY_MACHINE", (dir_ + "/blocker/registry").c_str(), 1);
  EXPECT_EQ(set(HKCR, "R", "x"), 5u);
  EXPECT_EQ(del(HKCR, "R"), 2u);
  EXPECT_EQ(set(HKCR, "P", "still HKCU's"), 0u);
}

// Each row spoils a store that holds a server's command; the store must then read as empty and
// never be written. The last rows change nothing that matters and must not make it ignored.
TEST_F(Registry, IgnoresStoresOthersCouldChange) {
  enum Spoil { kChmod, kChown, kSymlink };
  enum Target { kFile, kFolder, kAbove };  // the file, its folder, the folder above that
  struct Row {
    const char* what;
    bool machine;  // spoils HKLM instead of HKCU
    Target target;
    Spoil spoil;
    mode_t mode;
    bool ignored;
  } rows[] = {
      {"group-writable file", false, kFile, kChmod, 0620, true},
      {"world-writable file, machine", true, kFile, kChmod, 0646, true},
      {"symbolic link", false, kFile, kSymlink, 0, true},
      {"world-writable folder", false, kFolder, kChmod, 0777, true},
      {"group-writable folder, machine", true, kFolder, kChmod, 0775, true},
      {"folder above writable by others", false, kAbove, kChmod, 0777, true},
      {"file of another user", false, kFile, kChown, 0, true},
      {"file of another user, machine", true, kFile, kChown, 0, true},
      {"folder of another user", false, kFolder, kChown, 0, true},
      {"folder above sticky and open to all", false, kAbove, kChmod, 01777, false},
      {"file readable by all", false, kFile, kChmod, 0644, false},
  };
  const std::string key = "Software\\Classes\\CLSID\\{S}\\LocalServer32";
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.spoil == kChown && geteuid() != 0) continue;  // only root can give a file away
    std::string name = "case" + std::to_string(n++);
    use_config(name + "/config");
    setenv("ORVEL_REGISTRY_MACHINE", (dir_ + "/" + name + "/machine/registry").c_str(), 1);
    std::string file = row.machine ? dir_ + "/" + name + "/machine/registry" : user_file();
    win_word spoilt = row.machine ? HKLM : HKCU, other = row.machine ? HKCU : HKLM;
    ASSERT_EQ(set(spoilt, key, "/spoilt /Automation"), 0u);
    ASSERT_EQ(set(other, key, "/other /Automation"), 0u);
    std::string target = file;
    for (int up = row.target; up > 0; up--) target.erase(target.rfind('/'));
    if (row.spoil == kChmod) {
      ASSERT_EQ(chmod(target.c_str(), row.mode), 0);
    } else if (row.spoil == kChown) {
      ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    }
    if (row.spoil == kSymlink) {  // to a file that is fine in itself
      ASSERT_EQ(rename(file.c_str(), (file + ".real").c_str()), 0);
      ASSERT_EQ(symlink((file + ".real").c_str(), file.c_str()), 0);
    }
    std::string before = slurp(file);

    EXPECT_EQ(wincore_reg_ignored(spoilt) != nullptr, row.ignored);
    EXPECT_EQ(wincore_reg_ignored(other), nullptr);
    if (row.ignored) {
      EXPECT_EQ(read_value(spoilt, key), "<2>");
      EXPECT_TRUE(listing(spoilt).empty());
      // HKCR falls through to the store that is still used.
      EXPECT_EQ(read_value(HKCR, "CLSID\\{S}\\LocalServer32"), "/other /Automation");
      EXPECT_EQ(set(spoilt, key, "/evil"), 5u);
      EXPECT_EQ(del(spoilt, key), 2u);
      EXPECT_EQ(slurp(file), before);
    } else {
      EXPECT_EQ(read_value(spoilt, key), "/spoilt /Automation");
      EXPECT_EQ(set(spoilt, key, "/changed"), 0u);
    }
  }
}

TEST_F(Registry, FileKeepsAnyBytes) {
  const std::pair<std::string, std::string> pairs[] = {
      {"Plain", ""},
      {"Key=With=Equals", "a=b"},
      {"#Hash", "#not a comment"},
      {"Per%cent", "100%"},
      {"Blank at end ", "blank at end "},
      {"Ctl\x01\x7f", "line\nbreak\r\ntab\there"},
      {"High\xff\xfe", "\x82\xa0 shift-jis"},
      {"Nul", std::string("nul\0inside", 10)},
  };
  for (const auto& [key, value] : pairs)
    ASSERT_EQ(wincore_reg_set(HKCU, ("K\\" + key).c_str(), value.data(), value.size()), 0u) << key;
  for (const auto& [key, value] : pairs) EXPECT_EQ(read_value(HKCU, "K\\" + key), value) << key;

  // One line a key, and nothing in it that an editor or a line reader would change.
  std::string text = slurp(user_file());
  std::istringstream in(text);
  size_t lines = 0, comments = 0;
  for (std::string line; std::getline(in, line);) {
    lines++;
    comments += !line.empty() && line[0] == '#';
  }
  EXPECT_EQ(lines - comments, std::size(pairs) + 1);
  EXPECT_EQ(text.find_first_of(std::string("\r\t\x01\x7f\0", 5)), std::string::npos);
  EXPECT_EQ(text.find(" \n"), std::string::npos);
}

TEST_F(Registry, ReadsHandWrittenFiles) {
  ASSERT_EQ(mkdir(config_.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(user_folder().c_str(), 0700), 0);
  {
    std::ofstream out(user_file(), std::ios::binary);
    out << "# written by hand\r\n"
           "Software\\Classes\\X=one\r\n"
           "software\\classes\\x=two\n"
           "Deep\\Only\\Leaf=v\n"
           "bad%zz line\n"
           "\n"
           "=root's value\r\n"
           "Empty\\\\Part=x\n"
           "No\\Value";  // no final LF
  }
  chmod(user_file().c_str(), 0600);
  EXPECT_EQ(read_value(HKCU, "Software\\Classes\\X"), "two");  // the later line wins
  EXPECT_EQ(read_value(HKCR, "X"), "two");
  EXPECT_EQ(read_value(HKCU, "Deep\\Only"), "");  // a parent of a listed key
  EXPECT_EQ(read_value(HKCU, ""), "root's value");
  EXPECT_EQ(read_value(HKCU, "No\\Value"), "");
  EXPECT_EQ(del(HKCU, "Deep"), 5u);

  ASSERT_EQ(set(HKCU, "New", "n"), 0u);
  std::string text = slurp(user_file());
  EXPECT_NE(text.find("\nbad%zz line\n"), std::string::npos);  // kept as it was
  EXPECT_NE(text.find("\nEmpty\\\\Part=x\n"), std::string::npos);
  EXPECT_NE(text.find("\nDeep\\Only\n"), std::string::npos);
  EXPECT_NE(text.find("\n=root's value\n"), std::string::npos);
  EXPECT_NE(text.find("\nSoftware\\Classes\\X=two\n"), std::string::npos);
  EXPECT_EQ(text.find("=one"), std::string::npos);
  EXPECT_EQ(text.find("by hand"), std::string::npos);
  EXPECT_EQ(read_value(HKCU, "Deep\\Only\\Leaf"), "v");
}

// Every change rereads the file under the lock, so writers in parallel lose nothing.
TEST_F(Registry, ParallelWritersLoseNoKey) {
  constexpr int kThreads = 4, kKeys = 25;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([t] {
      for (int k = 0; k < kKeys; k++) {
        std::string key = "P\\" + std::to_string(t) + "_" + std::to_string(k);
        wincore_reg_set(HKCU, key.c_str(), "v", 1);
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(listing(HKCU).size(), size_t{kThreads * kKeys + 1});
}

}  // namespace
