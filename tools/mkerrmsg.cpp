// mkerrmsg SOURCE OUTPUT: builds the error-message record file from its readable source.
// SOURCE holds one line per code, "N<TAB>sentence" (lines that are empty or begin with '#'
// are skipped); OUTPUT gets one field "message" of MESSAGE_BYTES bytes and records 1 to the
// highest code, record n holding the sentence of code n (empty when the code has none).
// A malformed line, a repeated code or a sentence too long for its field stops the build.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "record_format.h"

namespace {

constexpr int MESSAGE_BYTES = 160;
constexpr int MAX_CODE = 255;

[[noreturn]] void fail(const char* source, int line, const char* why) {
  std::fprintf(stderr, "mkerrmsg: %s:%d: %s\n", source, line, why);
  std::exit(1);
}

// The sentences by code from the source file.
std::vector<std::string> read_source(const char* source) {
  FILE* in = std::fopen(source, "rb");
  if (!in) {
    std::fprintf(stderr, "mkerrmsg: %s: %s\n", source, std::strerror(errno));
    std::exit(1);
  }
  std::vector<std::string> texts(MAX_CODE + 1);
  char buf[1024];
  for (int line = 1; std::fgets(buf, sizeof buf, in); line++) {
    size_t n = std::strlen(buf);
    if (n > 0 && buf[n - 1] != '\n' && !std::feof(in)) fail(source, line, "line too long");
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r')) buf[--n] = 0;
    if (n == 0 || buf[0] == '#') continue;
    char* tab = std::strchr(buf, '\t');
    if (!tab) fail(source, line, "expected CODE<TAB>TEXT");
    *tab = 0;
    char* end = nullptr;
    long code = std::strtol(buf, &end, 10);
    if (end == buf || *end != 0 || code < 1 || code > MAX_CODE) fail(source, line, "bad code");
    std::string text(tab + 1);
    if (text.empty()) fail(source, line, "empty sentence");
    if (text.size() > static_cast<size_t>(MESSAGE_BYTES)) fail(source, line, "sentence longer than its field");
    if (!texts[code].empty()) fail(source, line, "code given twice");
    texts[code] = text;
  }
  std::fclose(in);
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: mkerrmsg SOURCE OUTPUT\n");
    return 2;
  }
  std::vector<std::string> texts = read_source(argv[1]);
  int highest = 0;
  for (int code = 1; code <= MAX_CODE; code++)
    if (!texts[code].empty()) highest = code;

  std::vector<unsigned char> data(RECORD_HEADER_BYTES + static_cast<size_t>(highest) * MESSAGE_BYTES, 0);
  const uint16_t sizes[1] = {MESSAGE_BYTES};
  const char* names[1] = {"message"};
  const size_t lengths[1] = {7};
  build_record_header(data.data(), 1, sizes, names, lengths);
  for (int code = 1; code <= highest; code++)
    std::memcpy(&data[record_offset(code, MESSAGE_BYTES)], texts[code].data(), texts[code].size());

  std::string partial = std::string(argv[2]) + ".part";
  FILE* out = std::fopen(partial.c_str(), "wb");
  if (!out || std::fwrite(data.data(), 1, data.size(), out) != data.size() || std::fclose(out) != 0 ||
      std::rename(partial.c_str(), argv[2]) != 0) {
    std::fprintf(stderr, "mkerrmsg: %s: %s\n", argv[2], std::strerror(errno));
    return 1;
  }
  return 0;
}
