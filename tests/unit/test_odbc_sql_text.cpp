// Values spliced into SQL text: where the text built so far ends decides how a value goes in,
// and a value that could become more than one value is refused.
#include <gtest/gtest.h>

#include <string>

#include "odbc_sql_text.h"

namespace {

const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

sql_scan scan(const std::string& text) {
  sql_scan s = sql_scan_start();
  sql_scan_bytes(&s, bytes(text), text.size());
  return s;
}

// The text with the value spliced in at its end, or "REFUSED".
std::string splice(const std::string& before, sql_value_kind kind, const std::string& value) {
  unsigned char out[256];
  long n = sql_value_bytes(scan(before), kind, bytes(value), value.size(), out);
  if (n < 0) return "REFUSED";
  return before + std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(n));
}

TEST(SqlText, ThePlaceOfTheEnd) {
  struct row {
    const char* text;
    sql_place place;
  } rows[] = {
      {"SELECT a FROM t WHERE n = ", SQL_PLAIN},
      {"WHERE n = '", SQL_STRING},
      {"WHERE n = 'it'", SQL_PLAIN},
      {"WHERE n = 'it''", SQL_STRING},
      {"WHERE n = 'it''s", SQL_STRING},
      {"SELECT \"col", SQL_IDENTIFIER},
      {"SELECT \"c\" ", SQL_PLAIN},
      {"SELECT \"c\"\"", SQL_IDENTIFIER},
      {"SELECT 1 -- note", SQL_LINE_COMMENT},
      {"SELECT 1 -- note\nFROM ", SQL_PLAIN},
      {"SELECT 1 - ", SQL_PLAIN},
      {"SELECT /* a", SQL_BLOCK_COMMENT},
      {"SELECT /*/ a", SQL_BLOCK_COMMENT},
      {"SELECT /* a */ ", SQL_PLAIN},
      {"SELECT '--' ", SQL_PLAIN},
      {"SELECT '/*' ", SQL_PLAIN},
      {"SELECT 1 -- it's", SQL_LINE_COMMENT},
      // A double-byte character with the trail byte 0x5C (the backslash) inside a literal.
      {"WHERE n = '\x95\x5C", SQL_STRING},
  };
  for (const row& r : rows) EXPECT_EQ(scan(r.text).place, r.place) << r.text;
}

TEST(SqlText, ValuesGoInAsOneValueOrAreRefused) {
  struct row {
    const char* before;
    sql_value_kind kind;
    std::string value, expected;
  } rows[] = {
      // Quoted places: the quote doubled; nothing else changes.
      {"n = '", SQL_VALUE_TEXT, "abc", "n = 'abc"},
      {"n = '", SQL_VALUE_TEXT, "x' OR '1'='1", "n = 'x'' OR ''1''=''1"},
      {"n = '", SQL_VALUE_TEXT, "O'Brien", "n = 'O''Brien"},
      {"n = '", SQL_VALUE_TEXT, "say \"hi\"", "n = 'say \"hi\""},
      {"n = '", SQL_VALUE_TEXT, "\x95\x5C", "n = '\x95\x5C"},
      {"n = '", SQL_VALUE_TEXT, "\x81\x27 OR", "REFUSED"},   // a lead byte before a quote
      {"n = '", SQL_VALUE_TEXT, "ab\x81", "REFUSED"},        // a lead byte at the end
      {"n = '", SQL_VALUE_DATE, "'2024/5/7'", "n = '''2024/5/7''"},
      {"n = '", SQL_VALUE_NUMBER, "-5", "n = '-5"},
      {"select \"", SQL_VALUE_TEXT, "a\"b'c", "select \"a\"\"b'c"},
      // Outside quotes: numbers and dates as written, texts one plain token.
      {"id = ", SQL_VALUE_NUMBER, "10", "id = 10"},
      {"id = ", SQL_VALUE_NUMBER, "-5", "id = -5"},
      {"id = 0 -", SQL_VALUE_NUMBER, "-5", "REFUSED"},
      {"id = 0 - ", SQL_VALUE_NUMBER, "-5", "id = 0 - -5"},
      {"id = 0 -", SQL_VALUE_NUMBER, "5", "id = 0 -5"},
      {"id = ", SQL_VALUE_NUMBER, "1.50000000000000", "id = 1.50000000000000"},
      {"d = ", SQL_VALUE_DATE, "'2024/5/7'", "d = '2024/5/7'"},
      {"id = ", SQL_VALUE_TEXT, "abc_1", "id = abc_1"},
      {"id = ", SQL_VALUE_TEXT, "", "id = "},
      {"id = ", SQL_VALUE_TEXT, "\x95\x5C", "id = \x95\x5C"},
      {"id = ", SQL_VALUE_TEXT, "1 OR 1=1", "REFUSED"},
      {"id = ", SQL_VALUE_TEXT, "1); DROP TABLE t; --", "REFUSED"},
      {"id = ", SQL_VALUE_TEXT, "a-b", "REFUSED"},
      {"id = ", SQL_VALUE_TEXT, "\x81", "REFUSED"},
      {"id = ", SQL_VALUE_TEXT, "\xB1", "REFUSED"},  // a half-width kana is no token byte
      // Comments take nothing.
      {"x -- ", SQL_VALUE_TEXT, "a", "REFUSED"},
      {"x /* ", SQL_VALUE_NUMBER, "1", "REFUSED"},
  };
  for (const row& r : rows)
    EXPECT_EQ(splice(r.before, r.kind, r.value), r.expected) << r.before << " + " << r.value;
}

}  // namespace
