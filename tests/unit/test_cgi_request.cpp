// The CGI request's text rules: bytes to codes, the url decoding and CONTENT_LENGTH.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cgi_request.h"

namespace {

std::vector<request_code> codes_of(const std::string& bytes, bool join, bool line_ends) {
  std::vector<request_code> out(bytes.size());
  size_t n = request_bytes_to_codes(reinterpret_cast<const unsigned char*>(bytes.data()),
                                    bytes.size(), join, line_ends, out.data());
  out.resize(n);
  return out;
}

// The decoded codes, each separator written as '|'; "FAIL" when the decoding fails.
std::string decoded(const std::string& query) {
  std::vector<request_code> in = codes_of(query, true, false);
  std::vector<request_code> out(in.size());
  long n = url_decode(in.data(), in.size(), out.data());
  if (n < 0) return "FAIL";
  std::string s;
  for (long i = 0; i < n; i++) {
    request_code c = out[i];
    if (c == REQUEST_SEPARATOR)
      s += '|';
    else if (c == 0)
      s += "<0>";
    else if (c == REQUEST_NEWLINE)
      s += '$';
    else if (c > 0xFF)
      s += "<" + std::to_string(c) + ">";
    else
      s += static_cast<char>(c);
  }
  return s;
}

TEST(CgiRequest, UrlDecodeRulesInOrder) {
  struct row {
    const char* query;
    const char* expected;
  } rows[] = {
      {"x=1&y=a%2Bb+c", "x|1|y|a+b c"},
      {"a=&b", "a||b"},
      {"%0D%0A", "$"},          // the pair first, as one line end
      {"%0d%0a", "FAIL"},       // lower-case digits are no escape
      {"\r\n", "$"},
      {"\\\\", "\\"},           // two backslashes give one
      {"a\\b", "ab"},           // a single one is dropped
      {"%5C\\x", "\\x"},
      {"%41%4a", "FAIL"},
      {"%G1", "FAIL"},
      {"ab%4", "ab%4"},         // fewer than two codes after %: kept
      {"ab%", "ab%"},
      {"a=%00b%00c&d", "a|<0>b<0>c|d"},  // a decoded 0 stays inside its value
      {"%3D", "="},             // a decoded = does not
      {"", ""},
  };
  for (const row& r : rows) EXPECT_EQ(decoded(r.query), r.expected) << r.query;
}

TEST(CgiRequest, DoubleBytesJoinOnlyLeadWithTrail) {
  // 0x82 0xA0 is one code; a lead byte before & or a line end stays a byte.
  EXPECT_EQ(codes_of("\x82\xA0", true, false), (std::vector<request_code>{0x82A0}));
  EXPECT_EQ(codes_of("\x82\xA0", false, false), (std::vector<request_code>{0x82, 0xA0}));
  EXPECT_EQ(codes_of("\x82&", true, false), (std::vector<request_code>{0x82, '&'}));
  EXPECT_EQ(codes_of("\x82\r\n", true, true), (std::vector<request_code>{0x82, 31}));
  EXPECT_EQ(codes_of("\x82", true, false), (std::vector<request_code>{0x82}));
  EXPECT_EQ(request_code_bytes(0x82A0), 2u);
  EXPECT_EQ(request_code_bytes('a'), 1u);
}

TEST(CgiRequest, BodyLineEndsAsTheTerminalDeliversThem) {
  EXPECT_EQ(codes_of("a\r\nb\nc\r", true, true),
            (std::vector<request_code>{'a', 31, 'b', 31, 'c', '\r'}));
  EXPECT_EQ(codes_of("a\r\nb", true, false), (std::vector<request_code>{'a', '\r', '\n', 'b'}));
}

TEST(CgiRequest, ContentLengthIsDecimalDigitsOnly) {
  size_t n = 0;
  EXPECT_TRUE(parse_content_length("10", &n));
  EXPECT_EQ(n, 10u);
  EXPECT_TRUE(parse_content_length("007", &n));
  EXPECT_EQ(n, 7u);
  for (const char* bad : {"", "2*5", "-1", "+1", " 1", "1 ", "0x10", "1e3"})
    EXPECT_FALSE(parse_content_length(bad, &n)) << bad;
  EXPECT_TRUE(parse_content_length("99999999999999999999999999", &n));
  EXPECT_EQ(n, SIZE_MAX);
}

TEST(CgiRequest, CapFollowsTheSmallerOfGlobalAndHeap) {
  EXPECT_EQ(request_text_cap(393216, 393216), 49152u);
  EXPECT_EQ(request_text_cap(16384, 393216), 2048u);
  EXPECT_EQ(request_text_cap(393216, 8192), 1024u);
}

}  // namespace
