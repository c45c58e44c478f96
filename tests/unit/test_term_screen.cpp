// The full-screen terminal through its fake: the console's byte handling on the cell grid
// (CR, LF that never scrolls, wrapping, pairs), the bytes the real terminal would be sent
// (the cursor placed again after a wide character, no control bytes from data), the screen
// operations, the modes and their restore, and the key script with breaks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat_term.h"

namespace {

struct Fake {
  plat_term* t;
  Fake(int rows = 4, int cols = 10, plat_charset cs = PLAT_CHARSET_UTF8)
      : t(plat_term_fake_open(rows, cols, cs)) {}
  ~Fake() { plat_term_close(t); }
  std::string row(int r) const {
    std::vector<char> buf(256);
    int n = plat_term_fake_row(t, r, buf.data());
    return std::string(buf.data(), static_cast<size_t>(n));
  }
  std::string sent() const {
    size_t n;
    const char* p = plat_term_fake_sent(t, &n);
    return std::string(p, n);
  }
  void write(const std::string& s) { plat_term_write(t, s.data(), s.size()); }
  std::pair<int, int> cursor() const {
    int r, c;
    plat_term_cursor(t, &r, &c);
    return {r, c};
  }
};

struct WriteCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> rows;  // rows 0..3 of a 4x10 screen
  std::pair<int, int> cursor;
};

TEST(TermScreen, WritesAsTheConsoleDoes) {
  const WriteCase cases[] = {
      {"plain", "abc", {"abc", "", "", ""}, {0, 3}},
      {"CR to column 0", "ab\rX", {"Xb", "", "", ""}, {0, 1}},
      {"LF keeps the column", "ab\ncd", {"ab", "  cd", "", ""}, {1, 4}},
      {"LF never scrolls", "a\n\n\n\n\nz", {"a", "", "", " z"}, {3, 2}},
      {"wrap to the next row", "0123456789ab", {"0123456789", "ab", "", ""}, {1, 2}},
      {"wrap on the last row stays there", "\n\n\n0123456789ab", {"", "", "", "ab23456789"},
       {3, 2}},
      {"a pair is two cells", "\x82\xa0X", {"\x82\xa0X", "", "", ""}, {0, 3}},
      {"BEL takes no cell", "a\ab", {"ab", "", "", ""}, {0, 2}},
  };
  for (const WriteCase& c : cases) {
    Fake f;
    f.write(c.bytes);
    for (int r = 0; r < 4; r++) EXPECT_EQ(f.row(r), c.rows[static_cast<size_t>(r)]) << c.name;
    EXPECT_EQ(f.cursor(), c.cursor) << c.name;
  }
}

struct SentCase {
  const char* name;
  plat_charset charset;
  std::string bytes;
  std::string sent;  // after the first cursor placement
};

TEST(TermScreen, SendsTextCellByCell) {
  const SentCase cases[] = {
      // each wide character is followed by the cursor placed where the console has it
      {"pairs then X", PLAT_CHARSET_UTF8, "\x82\xa0\x82\xa2\x82\xa4X",
       "\xe3\x81\x82\x1b[1;3H\xe3\x81\x84\x1b[1;5H\xe3\x81\x86\x1b[1;7HX"},
      {"kana is one cell", PLAT_CHARSET_UTF8, "\xb1x", "\xef\xbd\xb1x"},
      {"Shift JIS passes", PLAT_CHARSET_SJIS, "\x82\xa0", "\x82\xa0\x1b[1;3H"},
      // data that would be a control sequence is drawn as inert cells
      {"ESC [2J as data", PLAT_CHARSET_UTF8, "\x1b[2J", "?[2J"},
      {"DEL and C0", PLAT_CHARSET_UTF8, "\x7f\x01", "??"},
      {"lone trail byte", PLAT_CHARSET_UTF8, "\x80", "?"},
      {"lone lead then a non-trail byte", PLAT_CHARSET_UTF8, "\x82!", "?!"},
      {"unconvertible pair", PLAT_CHARSET_UTF8, "\x85\x40", "??\x1b[1;3H"},
      {"lead cut by CR", PLAT_CHARSET_UTF8, "\x82\r", "?\x1b[1;1H"},
  };
  for (const SentCase& c : cases) {
    Fake f(4, 10, c.charset);
    plat_term_goto(f.t, 0, 0);
    size_t start = f.sent().size();
    f.write(c.bytes);
    EXPECT_EQ(f.sent().substr(start), c.sent) << c.name;
    EXPECT_EQ(plat_term_fake_bytes(f.t), static_cast<long>(f.sent().size())) << c.name;
  }
}

TEST(TermScreen, PairSplitAtTheRowEnd) {
  Fake f(4, 4);
  f.write("abc\x82\xa0");
  // the lead byte ends row 0 and is drawn as a placeholder; the trail byte, now lone (0xA0
  // has no glyph of its own), is one too
  EXPECT_EQ(f.row(0), "abc\x82");
  EXPECT_EQ(f.row(1), "\xa0");
  EXPECT_EQ(f.cursor(), std::make_pair(1, 1));
  std::string sent = f.sent();
  EXPECT_NE(sent.find("abc?"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("\xe3"), std::string::npos) << "no pair drawn whole: " << sent;
}

TEST(TermScreen, ClearAndScroll) {
  Fake f(4, 6);
  f.write("aaaaaa" "bbbbbb" "cccccc" "dddddd");
  plat_term_goto(f.t, 1, 2);
  plat_term_clear(f.t, PLAT_CLEAR_ROW_END);
  EXPECT_EQ(f.row(1), "bb");
  EXPECT_EQ(f.row(2), "cccccc");
  plat_term_scroll_up(f.t, 1, 3);
  EXPECT_EQ(f.row(0), "aaaaaa");
  EXPECT_EQ(f.row(1), "cccccc");
  EXPECT_EQ(f.row(2), "dddddd");
  EXPECT_EQ(f.row(3), "");
  EXPECT_EQ(f.cursor(), std::make_pair(1, 2));
  plat_term_scroll_up(f.t, 0, 0);  // one row: just cleared
  EXPECT_EQ(f.row(0), "");
  EXPECT_EQ(f.row(1), "cccccc");
  plat_term_goto(f.t, 2, 3);
  plat_term_clear(f.t, PLAT_CLEAR_SCREEN_END);
  EXPECT_EQ(f.row(1), "cccccc");
  EXPECT_EQ(f.row(2), "ddd");
  plat_term_clear(f.t, PLAT_CLEAR_ALL);
  for (int r = 0; r < 4; r++) EXPECT_EQ(f.row(r), "");
  EXPECT_EQ(f.cursor(), std::make_pair(2, 3));
  EXPECT_STREQ(plat_term_fake_log(f.t),
               "goto 1 2\nclear row\nscroll 1 3\nscroll 0 0\ngoto 2 3\nclear end\nclear all\n");
  // the terminal is told the same: the region, one scroll, the region reset
  EXPECT_NE(f.sent().find("\x1b[2;4r\x1b[S\x1b[r\x1b[2;3H"), std::string::npos);
}

TEST(TermScreen, ModesAndRestore) {
  Fake f;
  EXPECT_FALSE(plat_term_fake_program_mode(f.t));
  plat_term_program_mode(f.t);
  plat_term_show_cursor(f.t, false);
  EXPECT_TRUE(plat_term_fake_program_mode(f.t));
  EXPECT_FALSE(plat_term_fake_cursor_visible(f.t));
  plat_term_write(f.t, "ab\r\nc", 5);
  plat_term_cooked_mode(f.t);
  EXPECT_TRUE(plat_term_fake_cursor_visible(f.t));
  // the region reset homes the terminal's cursor: it is put back where the console's is
  std::string cooked = f.sent();
  EXPECT_EQ(cooked.substr(cooked.size() - 9), "\x1b[r\x1b[2;2H");
  plat_term_program_mode(f.t);
  plat_term_show_cursor(f.t, false);
  plat_term_restore(f.t);
  long after = plat_term_fake_bytes(f.t);
  plat_term_restore(f.t);  // idempotent: nothing more is sent
  EXPECT_EQ(plat_term_fake_bytes(f.t), after);
  EXPECT_TRUE(plat_term_fake_cursor_visible(f.t));
  EXPECT_FALSE(plat_term_fake_program_mode(f.t));
  EXPECT_STREQ(plat_term_fake_log(f.t),
               "program\ncursor 0\ncooked\nprogram\ncursor 0\nrestore\n");
  std::string sent = f.sent();
  EXPECT_EQ(sent.substr(sent.size() - 22), "\x1b[r\x1b[?7h\x1b[?25h\x1b[?1049l");
}

struct Breaks {
  int count = 0;
  plat_term* t = nullptr;
};

TEST(TermScreen, ScriptedKeysAndBreaks) {
  Fake f;
  Breaks b;
  b.t = f.t;
  plat_term_set_break(
      f.t,
      [](void* arg) {
        Breaks* br = static_cast<Breaks*>(arg);
        if (++br->count == 2) plat_term_inject_key(br->t, 3);
      },
      &b);
  const int script[] = {97, 98, PLAT_FAKE_BREAK, 99, PLAT_FAKE_BREAK};
  plat_term_fake_script(f.t, script, 5);
  EXPECT_EQ(plat_term_key_count(f.t), 2);  // up to the break, which a count does not run
  EXPECT_EQ(plat_term_peek_key(f.t), 97);
  EXPECT_EQ(plat_term_read_key(f.t), 97);
  EXPECT_EQ(plat_term_read_key(f.t), 98);
  EXPECT_EQ(plat_term_peek_key(f.t), -1);
  EXPECT_EQ(b.count, 0);
  EXPECT_EQ(plat_term_read_key(f.t), -1);  // broken with nothing queued
  EXPECT_EQ(b.count, 1);
  EXPECT_EQ(plat_term_read_key(f.t), 99);
  EXPECT_EQ(plat_term_read_key(f.t), 3);  // what the callback injected
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(plat_term_read_key(f.t), -1);  // the script is used up
  plat_term_inject_key(f.t, 27);
  EXPECT_EQ(plat_term_key_count(f.t), 1);
  EXPECT_EQ(plat_term_read_key(f.t), 27);
}

}  // namespace
