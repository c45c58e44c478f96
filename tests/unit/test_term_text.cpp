// Text at the terminal's boundary: the key decoder (sequences split across reads, the ESC
// timeout, UTF-8 to Shift JIS, what is dropped) and the output encoder (pairs, kana, lone
// lead and trail bytes, unconvertible pairs, bytes that would be control sequences).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plat_term_text.h"

namespace {

// A pause long enough for the ESC wait to run out, between two reads.
const std::string PAUSE = "<pause>";

// Feeds every read to one decoder, one byte at a time, and collects the keys in order, so a
// sequence split across reads is joined as the terminal would deliver it. A PAUSE entry is allowed
// only while the decoder holds an ESC, and it adds whatever the timeout gives. The check at the
// end makes every case close its sequences: an ESC still waiting would have given no key yet.
std::vector<int> decode(plat_charset charset, const std::vector<std::string>& reads) {
  plat_key_decoder d;
  plat_key_decoder_init(&d, charset);
  std::vector<int> out;
  // One feed or timeout fills at most PLAT_KEYS_PER_BYTE keys, and the count it returns tells how
  // many of them are valid.
  int keys[PLAT_KEYS_PER_BYTE];
  for (const std::string& read : reads) {
    if (read == PAUSE) {
      EXPECT_TRUE(plat_key_escape_waiting(&d)) << "a pause only matters after ESC";
      // The timeout hands back the ESC it held. In "a lone ESC after the wait" this gives 27
      // before the 'x' that follows.
      int n = plat_key_escape_timeout(&d, keys);
      out.insert(out.end(), keys, keys + n);
      continue;
    }
    for (unsigned char byte : read) {
      int n = plat_key_feed(&d, byte, keys);
      out.insert(out.end(), keys, keys + n);
    }
  }
  EXPECT_FALSE(plat_key_escape_waiting(&d));
  return out;
}

// The reads are the chunks as they arrive from the terminal; the keys are the expected codes, in
// order.
struct key_case {
  const char* what;
  plat_charset charset;
  std::vector<std::string> reads;
  std::vector<int> keys;
};

TEST(TermText, KeysFromTerminalBytes) {
  const plat_charset U = PLAT_CHARSET_UTF8;
  // Worked cases: DEL gives 8; the arrows A, B, C and D give 30, 31, 28 and 29; in the split case
  // ESC[1;5D is an unknown sequence, so only the first arrow gives a key; a control byte ends a
  // partial sequence, which is dropped, and the control byte still counts as a key.
  const key_case cases[] = {
      {"backspace", U, {"\x7f"}, {8}},
      {"control keys", U, {"\x13\x11\x1a\x1c\x16\x0f\r"}, {19, 17, 26, 28, 22, 15, 13}},
      {"arrows by CSI", U, {"\x1b[A\x1b[B\x1b[C\x1b[D"}, {30, 31, 28, 29}},
      {"arrows by SS3", U, {"\x1bOA\x1bOB\x1bOC\x1bOD"}, {30, 31, 28, 29}},
      {"other sequences give nothing", U,
       {"\x1b[H\x1b[1~\x1b[5~\x1bOP\x1b[3~\x1b[1;5A\x1b[?25hx"}, {'x'}},
      {"a sequence split across reads", U, {"\x1b", "[", "A", "\x1b[", "1;", "5", "D"}, {30}},
      {"a lone ESC after the wait", U, {"\x1b", PAUSE, "x"}, {27, 'x'}},
      {"ESC and another byte", U, {"\x1b<"}, {27, '<'}},
      {"ESC ESC and an arrow", U, {"\x1b\x1b[A"}, {27, 30}},
      {"a control byte cuts a sequence", U, {"\x1b[2\x03"}, {3}},
      {"UTF-8 to Shift JIS", U, {"\xe3\x81\x82"}, {130, 160}},
      {"UTF-8 split across reads", U, {"\xe3", "\x81", "\x82"}, {130, 160}},
      {"half-width kana", U, {"\xef\xbd\xb1"}, {0xB1}},
      {"outside CP932", U, {"\xc3\xa9\xf0\x9f\x98\x80z"}, {'z'}},
      {"invalid UTF-8", U, {"\x80\xc0\xaf\xff\xe3\x81x\xed\xa0\x80y"}, {'x', 'y'}},
      {"ESC before a UTF-8 character", U, {"\x1b\xe3\x81\x82"}, {27, 130, 160}},
      {"Shift JIS passes", PLAT_CHARSET_SJIS, {"\x82\xa0\xb1"}, {130, 160, 0xB1}},
      {"ASCII drops the rest", PLAT_CHARSET_ASCII, {"\xe3\x81\x82" "a"}, {'a'}},
  };
  // Each case gets a fresh decoder, so no state from one case reaches the next.
  for (const key_case& c : cases) EXPECT_EQ(decode(c.charset, c.reads), c.keys) << c.what;
}

// The terminal's answer to a cursor query comes in among the keys: it gives no key and is
// kept as a report; look-alikes are dropped as other sequences are.
TEST(TermText, CursorReportsAmongKeys) {
  // A row of 0 stands for no report, which is unambiguous because a zero row is rejected as a
  // report.
  struct report_case {
    const char* what;
    std::vector<std::string> reads;
    std::vector<int> keys;
    int row, col;  // 0: no report
  } cases[] = {
      {"a report alone", {"\x1b[12;5R"}, {}, 12, 5},
      {"keys around it", {"ab\x1b[3;80Rc"}, {'a', 'b', 'c'}, 3, 80},
      {"split across reads", {"\x1b[", "2", "4;1", "R", "\x1b[A"}, {30}, 24, 1},
      {"after a lone ESC", {"\x1b\x1b[7;2R"}, {27}, 7, 2},
      // Ctrl-F3 sends the same bytes: only when they arrive tells a key from an answer
      {"Ctrl-F3", {"\x1b[1;5R"}, {}, 1, 5},
      {"F3 by SS3", {"\x1bOR"}, {}, 0, 0},
      {"one parameter", {"\x1b[5R"}, {}, 0, 0},
      {"three parameters", {"\x1b[1;2;3R"}, {}, 0, 0},
      {"a private marker", {"\x1b[?1;2R"}, {}, 0, 0},
      {"a zero row", {"\x1b[0;2R"}, {}, 0, 0},
      {"cut short by a control byte", {"\x1b[2;3\x03"}, {3}, 0, 0},
  };
  for (const report_case& c : cases) {
    plat_key_decoder d;
    plat_key_decoder_init(&d, PLAT_CHARSET_UTF8);
    std::vector<int> got;
    int keys[PLAT_KEYS_PER_BYTE];
    for (const std::string& read : c.reads)
      for (unsigned char byte : read) {
        int n = plat_key_feed(&d, byte, keys);
        got.insert(got.end(), keys, keys + n);
      }
    EXPECT_EQ(got, c.keys) << c.what;
    // report_seen must be set exactly when a report is expected. In the Ctrl-F3 case ESC[1;5R is
    // taken as the report 1;5.
    EXPECT_EQ(d.report_seen, c.row != 0) << c.what;
    // The position is compared only when both sides agree that a report came, so a missing report
    // fails on one check instead of three.
    if (c.row != 0 && d.report_seen) {
      EXPECT_EQ(d.report_row, c.row) << c.what;
      EXPECT_EQ(d.report_col, c.col) << c.what;
    }
  }
}

// With nothing held, the timeout gives 0 keys. After ESC [, the decoder is inside a CSI sequence
// and no longer waiting, so a pause can cut short only a bare ESC.
TEST(TermText, EscapeTimeoutOnlyWhenWaiting) {
  plat_key_decoder d;
  plat_key_decoder_init(&d, PLAT_CHARSET_UTF8);
  int keys[PLAT_KEYS_PER_BYTE];
  EXPECT_EQ(plat_key_escape_timeout(&d, keys), 0);
  plat_key_feed(&d, 0x1b, keys);
  plat_key_feed(&d, '[', keys);
  EXPECT_FALSE(plat_key_escape_waiting(&d)) << "a CSI sequence does not end on a timeout";
}

// The pieces of output, each placeholder cell shown as '#', with the cells counted.
struct rendering {
  std::string text;
  int cells;
  // Cells are compared as well as text, because a pair and its UTF-8 form can differ in byte count
  // while taking two cells.
  bool operator==(const rendering& o) const { return text == o.text && cells == o.cells; }
};
// Lets gtest print a rendering in its failure messages.
std::ostream& operator<<(std::ostream& os, const rendering& r) {
  return os << '"' << r.text << "\" in " << r.cells << " cells";
}

// A placeholder piece carries no bytes and is shown as one '#' per cell; any other piece adds its
// bytes as they are.
void add(rendering* r, const plat_text_piece& p) {
  r->cells += p.cells;
  if (p.placeholder) {
    EXPECT_EQ(p.length, 0);
    r->text += std::string(static_cast<size_t>(p.cells), '#');
  } else {
    r->text += std::string(p.bytes, static_cast<size_t>(p.length));
  }
}

// Feeds each byte and then flushes. The flush gives at most one piece: a lead byte still waiting
// for its trail.
rendering encode(plat_charset charset, const std::string& bytes) {
  plat_text_encoder e;
  plat_text_encoder_init(&e, charset);
  rendering r{"", 0};
  plat_text_piece pieces[PLAT_PIECES_PER_BYTE];
  for (unsigned char byte : bytes) {
    int n = plat_text_feed(&e, byte, pieces);
    for (int i = 0; i < n; i++) add(&r, pieces[i]);
  }
  if (plat_text_flush(&e, pieces) == 1) add(&r, pieces[0]);
  return r;
}

struct text_case {
  const char* what;
  plat_charset charset;
  std::string bytes;
  rendering shown;
};

TEST(TermText, OutputCells) {
  const plat_charset U = PLAT_CHARSET_UTF8;
  // Worked cases: three pairs and 'X' take 2+2+2+1 = 7 cells; ESC becomes one placeholder and
  // "[2J" stays text, 4 cells; under ASCII each of the three high bytes is a placeholder, and with
  // 'a' that makes 4.
  const text_case cases[] = {
      {"ASCII", U, "abc", {"abc", 3}},
      {"pairs take two cells", U, "\x82\xa0\x82\xa2\x82\xa4X", {"\xe3\x81\x82\xe3\x81\x84\xe3\x81\x86X", 7}},
      {"half-width kana", U, "\xb1", {"\xef\xbd\xb1", 1}},
      {"a lone lead byte", U, "\x82 ", {"# ", 2}},
      {"a lead byte at the end", U, "a\x82", {"a#", 2}},
      {"lone trail bytes", U, "\x80\xa0\xfd", {"###", 3}},
      {"an unconvertible pair", U, "\x85\x40", {"##", 2}},
      {"an escape sequence is inert", U, "\x1b[2J", {"#[2J", 4}},
      {"DEL and C0 codes", U, "\x7f\x01\x0e", {"###", 3}},
      {"Shift JIS passes", PLAT_CHARSET_SJIS, "\x82\xa0\xb1", {"\x82\xa0\xb1", 3}},
      {"ASCII only", PLAT_CHARSET_ASCII, "\x82\xa0\xb1" "a", {"###a", 4}},
  };
  for (const text_case& c : cases) EXPECT_EQ(encode(c.charset, c.bytes), c.shown) << c.what;
}

TEST(TermText, LeadByteWaitsForItsTrail) {
  plat_text_encoder e;
  plat_text_encoder_init(&e, PLAT_CHARSET_UTF8);
  plat_text_piece pieces[PLAT_PIECES_PER_BYTE];
  // A lead byte gives nothing until its trail byte comes.
  EXPECT_EQ(plat_text_feed(&e, 0x82, pieces), 0);
  // The trail byte completes the pair, which comes out as one piece of 3 UTF-8 bytes taking 2
  // cells.
  EXPECT_EQ(plat_text_feed(&e, 0xa0, pieces), 1);
  EXPECT_EQ(std::string(pieces[0].bytes, static_cast<size_t>(pieces[0].length)), "\xe3\x81\x82");
  EXPECT_EQ(pieces[0].cells, 2);
  EXPECT_EQ(plat_text_flush(&e, pieces), 0) << "nothing waits";
  // A pair split at the row end: the back end gives the lead byte up.
  EXPECT_EQ(plat_text_feed(&e, 0x82, pieces), 0);
  // A flush gives up the pending lead byte as a placeholder of one cell.
  EXPECT_EQ(plat_text_flush(&e, pieces), 1);
  EXPECT_TRUE(pieces[0].placeholder);
  EXPECT_EQ(pieces[0].cells, 1);
  // After that flush the trail byte has no lead byte, so it too becomes a placeholder.
  EXPECT_EQ(plat_text_feed(&e, 0xa0, pieces), 1) << "its trail is then a byte by itself";
  EXPECT_TRUE(pieces[0].placeholder);
}

TEST(TermText, CharsetByCodeset) {
  EXPECT_EQ(plat_charset_of("UTF-8"), PLAT_CHARSET_UTF8);
  EXPECT_EQ(plat_charset_of("SHIFT_JIS"), PLAT_CHARSET_SJIS);
  // Both an unlisted codeset name and a null name fall back to ASCII.
  EXPECT_EQ(plat_charset_of("ANSI_X3.4-1968"), PLAT_CHARSET_ASCII);
  EXPECT_EQ(plat_charset_of(nullptr), PLAT_CHARSET_ASCII);
}

}  // namespace
