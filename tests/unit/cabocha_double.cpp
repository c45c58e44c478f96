// A test double of libcabocha.so for the glue's unit tests: the same seven functions over
// canned trees chosen by the parsed text, and cabocha_strerror(null) answering the option
// vector the last cabocha_new received, as "argc:entry|entry|...".
#include <cstring>
#include <string>

#include "cabocha_stand_in.h"

// Only the address of the parser matters: every successful cabocha_new returns this one shared
// instance.
struct cabocha_parser {
  int unused;
};
struct cabocha_tree {
  const cabocha_token_record* const* tokens;
  size_t size;
};

namespace {

cabocha_parser the_parser;
// received keeps the options of the last cabocha_new, and result holds the text
// cabocha_sparse_tostr2 returns. Each call therefore replaces the text behind the pointer the
// previous call gave.
std::string received;
std::string result;

const cabocha_chunk_record chunk_a = {
    2, 1, 2, 0.5, "abc", {"f1", "f2", "", "f3", nullptr}};
const cabocha_chunk_record chunk_plain = {-1, 0, 0, 0.0, "", {nullptr}};

const cabocha_token_record token_a = {
    "a", "A,x", "na", {"A", "x", nullptr}, {"ta", "tb", "tc", "td"}, 0, &chunk_a};
const cabocha_token_record token_b = {"b", "B", "nb", {"B", nullptr}, {"", "", "", ""}, 1, nullptr};
const cabocha_token_record token_c = {
    "c", "C", "nc", {"C", nullptr}, {nullptr, nullptr, nullptr, nullptr}, 2, nullptr};
const cabocha_token_record token_empty = {
    "e", "E", "ne", {nullptr}, {"", "", "", ""}, 7, &chunk_plain};

// token_b and token_c carry no chunk. So skip_tree starts with a chunkless token, null_tree has a
// null middle entry, and nochunk_tree has no chunk at all.
const cabocha_token_record* const skip_tokens[] = {&token_b, &token_a, &token_c};
const cabocha_token_record* const three_tokens[] = {&token_a, &token_b, &token_c};
const cabocha_token_record* const empty_tokens[] = {&token_empty};
const cabocha_token_record* const null_tokens[] = {&token_a, nullptr, &token_c};
const cabocha_token_record* const nochunk_tokens[] = {&token_b, &token_c};

cabocha_tree skip_tree = {skip_tokens, 3};
cabocha_tree three_tree = {three_tokens, 3};
cabocha_tree empty_tree = {empty_tokens, 1};
cabocha_tree null_tree = {null_tokens, 3};
cabocha_tree nochunk_tree = {nochunk_tokens, 2};

}  // namespace

extern "C" {

cabocha_parser* cabocha_new(int argc, char** argv) {
  received = std::to_string(argc) + ":";
  for (int i = 0; i < argc; i++) received += (i ? "|" : "") + std::string(argv[i]);
  // Marks an option vector that does not end in a null pointer, so tests see how the glue ends
  // argv.
  if (argv[argc] != nullptr) received += "|NOT-NULL-ENDED";
  // A first option of "fail" makes creation answer null. This lets tests reach the error path,
  // where cabocha_strerror(null) gives back the recorded options.
  return argc > 0 && std::strcmp(argv[0], "fail") == 0 ? nullptr : &the_parser;
}

const char* cabocha_strerror(cabocha_parser* parser) {
  // With null, the last options are returned: argc 2 with "-a" and "-b" gives "2:-a|-b".
  return parser ? "double" : received.c_str();
}

void cabocha_destroy(cabocha_parser*) {}

const char* cabocha_sparse_tostr2(cabocha_parser*, const char* text, size_t length) {
  result = "parsed:" + std::string(text, length) + "\n";
  return result.c_str();
}

// The exact text picks a canned tree, and any other text answers null.
cabocha_tree* cabocha_sparse_totree2(cabocha_parser*, const char* text, size_t length) {
  std::string t(text, length);
  if (t == "skip") return &skip_tree;
  if (t == "three") return &three_tree;
  if (t == "empty") return &empty_tree;
  if (t == "null") return &null_tree;
  if (t == "nochunk") return &nochunk_tree;
  return nullptr;
}

size_t cabocha_tree_size(cabocha_tree* tree) { return tree->size; }

const cabocha_token_record* cabocha_tree_get_token(cabocha_tree* tree, size_t index) {
  // An index past the end answers null instead of reading beyond the array.
  return index < tree->size ? tree->tokens[index] : nullptr;
}

}  // extern "C"
