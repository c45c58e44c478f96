// Start-up's command line, settings file and the GUI command-line splitter.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "areas.h"
#include "command_line.h"
#include "startup.h"

namespace {

struct parsed {
  int consumed;
  std::string error;
};

// Parses the first option of the items; the error text when parse_option refuses it. The
// items stay alive until the next call (the options keep pointers into them).
parsed parse(std::vector<std::string> items, area_sizes* sizes) {
  static std::vector<std::string> kept;
  static std::vector<char*> argv;
  kept = std::move(items);
  argv.clear();
  for (auto& s : kept) argv.push_back(s.data());
  reset_startup_options();
  int n = static_cast<int>(argv.size());
  parsed p{parse_option(n, argv.data(), sizes), ""};
  if (p.consumed == 0) {
    char buf[256];
    option_error_text(n, argv.data(), buf, sizeof buf);
    p.error = buf;
  }
  return p;
}

TEST(StartupOptions, ErrorsNameTheItemAndTheValue) {
  struct row {
    std::vector<std::string> items;
    const char* text;
  } rows[] = {
      {{"-g", "0"}, "Invalud Argument 0 for Option -g\n"},
      {{"-g", "abc"}, "Invalud Argument abc for Option -g\n"},
      {{"-a", "-5"}, "Invalud Argument -5 for Option -a\n"},
      {{"-x"}, "Can Not Recognize Option -x\n"},
      {{"-xy", "1"}, "Can Not Recognize Option -xy\n"},
      {{"child"}, "Can Not Recognize Option child\n"},
      {{"-"}, "Can Not Recognize Option -\n"},
      {{"-r"}, "Missing Argument for Option -r\n"},
      {{"-l"}, "Missing Argument for Option -l\n"},
  };
  for (auto& r : rows) {
    area_sizes s = default_area_sizes;
    parsed p = parse(r.items, &s);
    EXPECT_EQ(p.consumed, 0) << r.items[0];
    EXPECT_EQ(p.error, r.text);
  }
}

TEST(StartupOptions, ValuesFlagsAndParameters) {
  area_sizes s = default_area_sizes;
  EXPECT_EQ(parse({"-a", "64"}, &s).consumed, 2);
  EXPECT_EQ(s.atoms, 64 * 1024);
  EXPECT_EQ(parse({"-h", "12abc"}, &s).consumed, 2);  // read as atol reads it
  EXPECT_EQ(s.heap, 12 * 1024);
  // A value too large for a count cannot be allocated: it never wraps to a small size.
  EXPECT_EQ(parse({"-g", "99999999999999999999"}, &s).consumed, 2);
  EXPECT_GT(s.global, 1 << 30);
  EXPECT_EQ(parse({"-child"}, &s).consumed, 1);
  EXPECT_TRUE(child_mode);
  EXPECT_EQ(parse({"-nologo"}, &s).consumed, 1);
  EXPECT_TRUE(no_logo);
  EXPECT_EQ(parse({"-s", "f.pl"}, &s).consumed, 2);
  EXPECT_STREQ(see_file, "f.pl");
  // -p ends the options: what follows is a parameter even when it looks like an option.
  EXPECT_EQ(parse({"-p", "a", "-x", "-g"}, &s).consumed, 4);
  ASSERT_EQ(parameter_count, 3);
  EXPECT_STREQ(program_parameters[0], "a");
  EXPECT_STREQ(program_parameters[2], "-g");
  reset_startup_options();
}

std::string write_file(const char* name, const char* text) {
  std::string path = testing::TempDir() + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  std::fputs(text, f);
  std::fclose(f);
  return path;
}

TEST(StartupSettings, FourNumbersSetTheSizes) {
  area_sizes s = default_area_sizes;
  ASSERT_TRUE(read_settings_file(write_file("def1", "64 512\n128 512\n").c_str(), &s));
  derive_area_sizes(&s);
  EXPECT_EQ(s.atoms, 65537);
  EXPECT_EQ(s.procs, 65536);
  EXPECT_EQ(s.heap, 524288);
  EXPECT_EQ(s.local, 131072);
  EXPECT_EQ(s.global, 524288);
  EXPECT_EQ(s.trail, 524288);
}

TEST(StartupSettings, ShortOrMissingFilesChangeNothing) {
  area_sizes s = default_area_sizes;
  EXPECT_FALSE(read_settings_file(write_file("def2", "64 512 128").c_str(), &s));
  EXPECT_FALSE(read_settings_file(write_file("def3", "64 512 x 512").c_str(), &s));
  EXPECT_FALSE(read_settings_file((testing::TempDir() + "no-such-def").c_str(), &s));
  EXPECT_EQ(s.atoms, default_area_sizes.atoms);
  EXPECT_EQ(s.global, default_area_sizes.global);
}

TEST(StartupSettings, HugeSizesFailToAllocateInsteadOfWrapping) {
  area_sizes s = default_area_sizes;
  ASSERT_TRUE(read_settings_file(write_file("def4", "4194304 512 128 512").c_str(), &s));
  EXPECT_GT(s.atoms, 1 << 30);  // 4194304 * 1024 does not fit 32 bits
  derive_area_sizes(&s);
  const char* why = "";
  EXPECT_FALSE(try_allocate_work_areas(s, &why));
}

std::vector<std::string> split(const char* text) {
  std::string copy = text;
  std::vector<char*> argv(command_line_capacity(copy.size()));
  int n = split_command_line(copy.data(), argv.data(), argv.size());
  EXPECT_EQ(argv[n], nullptr);
  return std::vector<std::string>(argv.begin(), argv.begin() + n);
}

TEST(CommandLineSplitter, QuotesBlanksAndDoubleByteCharacters) {
  using v = std::vector<std::string>;
  EXPECT_EQ(split("\"C:/Program Files/prolog.exe\" -g  10"),
            (v{"C:/Program Files/prolog.exe", "-g", "10"}));
  EXPECT_EQ(split("  a\tb  "), (v{"a", "b"}));
  // No escapes; a quote inside an unquoted item is kept; after a closing quote a new item.
  EXPECT_EQ(split("a\"b \"c d\"e"), (v{"a\"b", "c d", "e"}));
  EXPECT_EQ(split("\"open"), (v{"open"}));
  EXPECT_EQ(split("\"\"\"\"\"\""), (v{"", "", ""}));
  EXPECT_EQ(split("\"\x83\x5C\" x"), (v{"\x83\x5C", "x"}));
  EXPECT_EQ(split(""), v{});
}

}  // namespace
