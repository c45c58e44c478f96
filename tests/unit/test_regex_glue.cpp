// The 32-bit programs link the system's Oniguruma as a shared library, so its programming
// interface stays reachable by name in the process, as programs that load their own glue
// expect.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

#if !ORVEL_WIDE_CELLS
TEST(RegexGlue, OnigurumaInterfaceIsReachableByName) {
  for (const char* name : {"onig_new", "onig_search", "onig_region_new", "onig_region_free",
                           "onig_free", "onig_error_code_to_str", "onigenc_strlen"})
    EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

// Oniguruma defines the POSIX regex names too, with records of its own; the C library's must
// stay the ones the process finds (GoogleTest's death tests compile their patterns with them).
TEST(RegexGlue, PosixRegexNamesKeepTheCLibrary) {
  for (const char* name : {"regcomp", "regexec", "regfree", "regerror"}) {
    Dl_info info{};
    ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, name), &info), 0) << name;
    EXPECT_EQ(std::string(info.dli_fname).find("libonig"), std::string::npos)
        << name << " found in " << info.dli_fname;
  }
}
#endif

}  // namespace
