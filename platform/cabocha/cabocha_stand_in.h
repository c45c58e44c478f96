// The records and functions of the CaboCha stand-in, shared by the library (libcabocha.so, a
// rule-based chunker over MeCab, see doc/cabocha-stand-in.md) and the glue that loads it by
// name. Plain C records: the glue reads them without knowing how the library builds them.
#pragma once
#include <cstddef>

extern "C" {

struct cabocha_parser;  // a parser: a MeCab tagger with its one tree and result text
struct cabocha_tree;    // the tokens and chunks of the parser's last parse

constexpr int CABOCHA_TOKEN_FEATURES = 8;
constexpr int CABOCHA_CHUNK_FEATURES = 129;

struct cabocha_chunk_record {
  int link;      // the index of the chunk this one depends on; -1 for none
  int head;      // the head token's position within the chunk
  int func;      // the function token's position within the chunk
  double score;
  const char* text;  // the chunk's surface
  const char* features[CABOCHA_CHUNK_FEATURES + 1];  // ending at the first null
};

struct cabocha_token_record {
  const char* surface;
  const char* feature;             // the whole feature text
  const char* normalized_surface;
  const char* features[CABOCHA_TOKEN_FEATURES + 1];  // the first comma fields, then null
  const char* texts[4];            // base form, reading, pronunciation, named-entity tag
  int offset;                      // the token's byte offset in the parsed text
  const cabocha_chunk_record* chunk;  // the chunk this token starts, or null
};

// Hands the vector to mecab_new unchanged (entry 0 is the program's name); null on failure,
// with MeCab's message kept for cabocha_strerror(null).
cabocha_parser* cabocha_new(int argc, char** argv);
// The parser's last error, or with null the last failed cabocha_new's; never null.
const char* cabocha_strerror(cabocha_parser* parser);
void cabocha_destroy(cabocha_parser* parser);
// The result of parsing the length bytes as text, valid until the parser's next parse or its
// destruction; null on failure. Every parse rebuilds the parser's one tree.
const char* cabocha_sparse_tostr2(cabocha_parser* parser, const char* text, size_t length);
cabocha_tree* cabocha_sparse_totree2(cabocha_parser* parser, const char* text, size_t length);
size_t cabocha_tree_size(cabocha_tree* tree);
// Token index (from 0), or null when there is none.
const cabocha_token_record* cabocha_tree_get_token(cabocha_tree* tree, size_t index);

typedef cabocha_parser* (*cabocha_new_fn)(int, char**);
typedef const char* (*cabocha_strerror_fn)(cabocha_parser*);
typedef void (*cabocha_destroy_fn)(cabocha_parser*);
typedef const char* (*cabocha_sparse_tostr2_fn)(cabocha_parser*, const char*, size_t);
typedef cabocha_tree* (*cabocha_sparse_totree2_fn)(cabocha_parser*, const char*, size_t);
typedef size_t (*cabocha_tree_size_fn)(cabocha_tree*);
typedef const cabocha_token_record* (*cabocha_tree_get_token_fn)(cabocha_tree*, size_t);

}  // extern "C"
