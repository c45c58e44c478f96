// libcabocha.so, the stand-in: a rule-based chunker over MeCab's nodes, not a trained parser.
// The rules are written up in doc/cabocha-stand-in.md. Part-of-speech names are compared as
// the Shift JIS bytes of the IPA dictionary the language programs default to.
#include "cabocha_stand_in.h"

#include <mecab.h>

#include <cstdio>
#include <deque>
#include <new>
#include <string>
#include <vector>

namespace {

// Shift JIS names of the IPA dictionary.
const char* const POS_PARTICLE = "\x8F\x95\x8E\x8C";              // 助詞
const char* const POS_AUXILIARY = "\x8F\x95\x93\xAE\x8E\x8C";     // 助動詞
const char* const POS_SYMBOL = "\x8B\x4C\x8D\x86";                // 記号
const char* const POS_PREFIX = "\x90\xDA\x93\xAA\x8E\x8C";        // 接頭詞
const char* const POS_NOUN = "\x96\xBC\x8E\x8C";                  // 名詞
const char* const POS_VERB = "\x93\xAE\x8E\x8C";                  // 動詞
const char* const POS_ADJECTIVE = "\x8C\x60\x97\x65\x8E\x8C";     // 形容詞
const char* const POS_ADNOMINAL = "\x98\x41\x91\xCC\x8E\x8C";     // 連体詞
const char* const SUB_DEPENDENT = "\x94\xF1\x8E\xA9\x97\xA7";     // 非自立
const char* const SUB_SUFFIX = "\x90\xDA\x94\xF6";                // 接尾
const char* const SUB_BINDING = "\x8C\x57\x8F\x95\x8E\x8C";       // 係助詞
const char* const SUB_ADNOMINALIZER = "\x98\x41\x91\xCC\x89\xBB"; // 連体化
const char* const FORM_BASIC = "\x8A\xEE\x96\x7B\x8C\x60";        // 基本形

enum token_class { CONTENT, FUNCTION, SYMBOL, PREFIX };

// What the rules read of a token.
struct token_info {
  std::vector<std::string> fields;  // the feature text split at commas
  token_class cls;
  // Gives a shared empty string for a field past the end, so rules can ask for field 5 or 8 of a
  // short feature text without checking its size.
  const std::string& field(size_t i) const {
    static const std::string none;
    return i < fields.size() ? fields[i] : none;
  }
};

// Always yields at least one field: an empty feature gives one empty field, and "a,,b" gives three
// with the middle one empty.
std::vector<std::string> split_fields(const std::string& feature) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t comma = feature.find(',', start);
    // With no comma left, the length is npos and substr takes the rest of the text.
    fields.push_back(feature.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return fields;
}

// The function test runs first, so a noun whose subcategory is dependent or suffix counts as
// FUNCTION, not CONTENT.
token_class class_of(const token_info& t) {
  const std::string& pos = t.field(0);
  const std::string& sub = t.field(1);
  if (pos == POS_PARTICLE || pos == POS_AUXILIARY || sub == SUB_DEPENDENT || sub == SUB_SUFFIX)
    return FUNCTION;
  if (pos == POS_SYMBOL) return SYMBOL;
  if (pos == POS_PREFIX) return PREFIX;
  return CONTENT;
}

}  // namespace

struct cabocha_tree {
  std::deque<std::string> texts;  // every text a record points to; a deque never moves them
  std::vector<cabocha_token_record> tokens;
  std::vector<cabocha_chunk_record> chunks;
  // The returned pointer stays valid until clear(), which is what every record's text pointers
  // rely on.
  const char* keep(const std::string& s) {
    texts.push_back(s);
    return texts.back().c_str();
  }
  void clear() {
    texts.clear();
    tokens.clear();
    chunks.clear();
  }
};

struct cabocha_parser {
  mecab_t* tagger;
  std::string text;    // the parsed text: MeCab's nodes point into it
  std::string result;  // the last result text
  std::string error;
  cabocha_tree tree;
};

namespace {

// Written only by a failed cabocha_new and shared by every caller; cabocha_strerror(null) reads
// it.
std::string last_new_error;

// The chunk that token i (not the first) of the list starts, by the stand-in's rules.
bool starts_chunk(const std::vector<token_info>& info, size_t i) {
  if (i == 0) return true;
  const token_info& t = info[i];
  const token_info& before = info[i - 1];
  if (t.cls != CONTENT && t.cls != PREFIX) return false;
  if (before.cls == PREFIX) return false;
  return !(before.field(0) == POS_NOUN && t.field(0) == POS_NOUN);
}

struct chunk_span {
  size_t first, end;  // tokens [first, end)
  int head, func;     // positions within the chunk
  int last_function;  // position of the last function token, or -1
};

// The last chunk links nowhere (-1). A binding particle links to the last chunk. Any other
// particle except the adnominalizer links to the first later chunk headed by a verb or adjective,
// or else to the last. Otherwise an adnominalizer, an adnominal head or a basic-form ending links
// to the first later noun-headed chunk. Failing all of these, it links to the next chunk.
int link_of(const std::vector<token_info>& info, const std::vector<chunk_span>& spans, size_t c) {
  int last = static_cast<int>(spans.size()) - 1;
  if (static_cast<int>(c) == last) return -1;
  const chunk_span& s = spans[c];
  auto head_pos = [&](size_t k) -> const std::string& {
    return info[spans[k].first + spans[k].head].field(0);
  };
  const token_info* func = s.last_function >= 0 ? &info[s.first + s.last_function] : nullptr;
  bool particle = func && func->field(0) == POS_PARTICLE;
  if (particle && func->field(1) == SUB_BINDING) return last;
  if (particle && func->field(1) != SUB_ADNOMINALIZER) {
    for (size_t k = c + 1; k < spans.size(); k++)
      if (head_pos(k) == POS_VERB || head_pos(k) == POS_ADJECTIVE) return static_cast<int>(k);
    return last;
  }
  bool basic_form = false;
  // Scans back from the chunk's end past symbols; only the last non-symbol token decides. An
  // all-symbol chunk counts as not basic form.
  for (size_t i = s.end; i > s.first; i--) {
    if (info[i - 1].cls == SYMBOL) continue;
    basic_form = info[i - 1].field(5) == FORM_BASIC;
    break;
  }
  if (particle || head_pos(c) == POS_ADNOMINAL || basic_form) {
    for (size_t k = c + 1; k < spans.size(); k++)
      if (head_pos(k) == POS_NOUN) return static_cast<int>(k);
  }
  // In range, because c is below last here.
  return static_cast<int>(c) + 1;
}

// Rebuilds the parser's tree from the text. False when MeCab fails (its message kept).
bool parse(cabocha_parser* p, const char* text, size_t length) {
  // Clearing first ends every pointer handed out by the previous parse, whether through a tree, a
  // token or a result.
  p->tree.clear();
  // The copy is what the nodes point into, so offsets at the token loop are measured from its
  // start.
  p->text.assign(text, length);
  const mecab_node_t* node = mecab_sparse_tonode2(p->tagger, p->text.data(), p->text.size());
  if (!node) {
    const char* msg = mecab_strerror(p->tagger);
    p->error = msg ? msg : "";
    return false;
  }
  cabocha_tree& tree = p->tree;
  std::vector<token_info> info;
  for (; node; node = node->next) {
    if (node->stat == MECAB_BOS_NODE || node->stat == MECAB_EOS_NODE) continue;
    std::string surface(node->surface, node->length);
    std::string feature(node->feature ? node->feature : "");
    token_info t{split_fields(feature), CONTENT};
    t.cls = class_of(t);
    cabocha_token_record r{};
    r.surface = tree.keep(surface);
    r.feature = tree.keep(feature);
    r.normalized_surface = r.surface;
    // Fields past the limit are dropped. Slots not filled stay null from the value-initialised
    // record, so the array ends at the first null.
    size_t n = t.fields.size() < CABOCHA_TOKEN_FEATURES ? t.fields.size() : CABOCHA_TOKEN_FEATURES;
    for (size_t k = 0; k < n; k++) r.features[k] = tree.keep(t.fields[k]);
    // texts 0 to 2 come from feature fields 6, 7 and 8. A shorter feature gives empty strings,
    // never null.
    for (size_t k = 0; k < 3; k++) r.texts[k] = tree.keep(t.field(6 + k));
    r.texts[3] = tree.keep("");
    r.offset = static_cast<int>(node->surface - p->text.data());
    tree.tokens.push_back(r);
    info.push_back(std::move(t));
  }
  std::vector<chunk_span> spans;
  for (size_t i = 0; i < info.size(); i++) {
    // Token 0 always starts a span, so spans.back() exists whenever the loop body runs. With no
    // tokens there are no spans and no chunks.
    if (starts_chunk(info, i)) spans.push_back({i, i, -1, -1, -1});
    spans.back().end = i + 1;
  }
  tree.chunks.resize(spans.size());
  for (size_t c = 0; c < spans.size(); c++) {
    chunk_span& s = spans[c];
    int last_content = -1;
    for (size_t i = s.first; i < s.end; i++) {
      int pos = static_cast<int>(i - s.first);
      if (info[i].cls == CONTENT) last_content = pos;
      if (info[i].cls == FUNCTION) s.last_function = pos;
    }
    // The head is the last content token, else position 0. The func is the last function token,
    // else the head. For example, [noun particle] gives head 0 and func 1.
    s.head = last_content >= 0 ? last_content : 0;
    s.func = s.last_function >= 0 ? s.last_function : s.head;
  }
  for (size_t c = 0; c < spans.size(); c++) {
    const chunk_span& s = spans[c];
    cabocha_chunk_record& r = tree.chunks[c];
    r.link = link_of(info, spans, c);
    r.head = s.head;
    r.func = s.func;
    r.score = 0.0;
    std::string text;
    for (size_t i = s.first; i < s.end; i++) text += tree.tokens[i].surface;
    r.text = tree.keep(text);
    int n = 0;
    // Only two features are ever set: the head's part of speech, then the function token's if
    // there is one, then null.
    r.features[n++] = tree.keep(info[s.first + s.head].field(0));
    if (s.last_function >= 0) r.features[n++] = tree.keep(info[s.first + s.func].field(0));
    r.features[n] = nullptr;
    // Safe to keep, because chunks was sized before this loop and is not resized until the next
    // clear.
    tree.tokens[s.first].chunk = &r;
  }
  return true;
}

}  // namespace

extern "C" {

cabocha_parser* cabocha_new(int argc, char** argv) {
  mecab_t* tagger = mecab_new(argc, argv);
  if (!tagger) {
    const char* msg = mecab_strerror(nullptr);
    last_new_error = msg ? msg : "";
    return nullptr;
  }
  // If allocation fails the tagger is destroyed and null is returned, but last_new_error keeps
  // whatever it held before.
  cabocha_parser* p = new (std::nothrow) cabocha_parser{tagger, {}, {}, {}, {}};
  if (!p) mecab_destroy(tagger);
  return p;
}

const char* cabocha_strerror(cabocha_parser* parser) {
  return parser ? parser->error.c_str() : last_new_error.c_str();
}

void cabocha_destroy(cabocha_parser* parser) {
  if (!parser) return;
  mecab_destroy(parser->tagger);
  delete parser;
}

// Each chunk's first token is preceded by a header line such as "* 0 1D 0/1 0.000000" (index,
// link, head/func, score), then each token as surface, tab, feature. The text ends with "EOS".
const char* cabocha_sparse_tostr2(cabocha_parser* parser, const char* text, size_t length) {
  if (!parser || !text || !parse(parser, text, length)) return nullptr;
  const cabocha_tree& tree = parser->tree;
  std::string& out = parser->result;
  out.clear();
  // Chunks are numbered in the order their first tokens appear, which matches their order in
  // tree.chunks.
  int chunk = -1;
  for (const cabocha_token_record& t : tree.tokens) {
    if (t.chunk) {
      char line[96];
      std::snprintf(line, sizeof line, "* %d %dD %d/%d %f\n", ++chunk, t.chunk->link,
                    t.chunk->head, t.chunk->func, t.chunk->score);
      out += line;
    }
    out += t.surface;
    out += '\t';
    out += t.feature;
    out += '\n';
  }
  out += "EOS\n";
  return out.c_str();
}

// Always the parser's one tree: the same pointer on every call, its contents replaced by the next
// parse.
cabocha_tree* cabocha_sparse_totree2(cabocha_parser* parser, const char* text, size_t length) {
  if (!parser || !text || !parse(parser, text, length)) return nullptr;
  return &parser->tree;
}

// Counts tokens only; a null tree has none.
size_t cabocha_tree_size(cabocha_tree* tree) { return tree ? tree->tokens.size() : 0; }

const cabocha_token_record* cabocha_tree_get_token(cabocha_tree* tree, size_t index) {
  return tree && index < tree->tokens.size() ? &tree->tokens[index] : nullptr;
}

}  // extern "C"
