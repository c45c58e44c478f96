// A folder of its own per test and per width, removed with everything in it when the test
// ends (both widths run at once), and the bytes of a file read whole.
#pragma once
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "plat_save.h"

inline std::string file_bytes(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A test may take the folder's rights away or force a save to fail: both are put back here.
class SaveFolder {
 public:
  explicit SaveFolder(const std::string& prefix = "orvel_save") {
    dir_ = std::filesystem::temp_directory_path() /
           (prefix + std::to_string(sizeof(void*)) + "_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~SaveFolder() {
    plat_save_forced_failure = PLAT_SAVE_STEP_NONE;
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(dir_);
  }
  SaveFolder(const SaveFolder&) = delete;
  SaveFolder& operator=(const SaveFolder&) = delete;

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string make(const std::string& name, const std::string& bytes) const {
    std::ofstream(path(name), std::ios::binary) << bytes;
    return path(name);
  }
  // Every name in the folder, so a new file left behind shows.
  std::set<std::string> names() const {
    std::set<std::string> v;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      v.insert(e.path().filename().string());
    return v;
  }
  std::filesystem::path dir_;
};
