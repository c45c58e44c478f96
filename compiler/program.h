// A source as the compiler sees it after reading: its predicates with their clauses in source
// order, the op/3 and char_conversion/2 directives that took effect, and which predicates stay
// interpreted. Reading runs the directives that change the reading as it goes, exactly where
// consult would run them.
#pragma once
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "terms.h"

namespace orvelpc {

// Messages on standard error, each "FILE:LINE: text"; errors make the compile fail.
class reporter {
 public:
  explicit reporter(std::string file) : file_(std::move(file)) {}
  // Several sources read as one text: from line first_line of the text on, the messages name
  // `file` and count its lines from 1. Parts are added in the order of the text.
  void add_part(int first_line, std::string file) { parts_.push_back({first_line, std::move(file)}); }
  void error(int line, const std::string& text);
  void note(int line, const std::string& text);
  int errors() const { return errors_; }
  // While held, messages are dropped and not counted: a trial layout that is laid out again
  // for real reports there.
  void hold(bool on) { held_ = on; }
  // Every message written so far, for tests.
  const std::string& written() const { return written_; }

 private:
  void write(int line, const std::string& text);
  std::string file_;
  std::vector<std::pair<int, std::string>> parts_;
  std::string written_;
  int errors_ = 0;
  bool held_ = false;
};

using pred_key = std::pair<std::string, unsigned>;
std::string key_text(const pred_key& k);  // name/arity, the name quoted as needed

struct source_clause {
  term whole;      // the clause as read: Head, or Head :- Body
  term head;
  term body;       // true for a fact
  int line;
  std::vector<std::string> var_names;  // as the source wrote them
};

struct source_pred {
  pred_key key;
  std::vector<source_clause> clauses;
  bool interpreted = false;  // left to the interpreter: dynamic, asserted, or too wide
};

struct program {
  std::vector<source_pred> preds;           // in the order of their first clauses
  std::map<pred_key, size_t> index;         // key -> position in preds
  std::vector<term> ops;                    // op(P, T, N) as they took effect, in order
  std::vector<term> conversions;            // char_conversion(X, Y) likewise
  std::vector<source_clause> interpreted;   // clauses of interpreted predicates, source order
  std::set<pred_key> natives;               // predicates the engine defines natively

  const source_pred* find(const pred_key& k) const {
    auto it = index.find(k);
    return it == index.end() ? nullptr : &preds[it->second];
  }
  // Defined by this source and compiled to byte code.
  bool compiles(const pred_key& k) const {
    const source_pred* p = find(k);
    return p && !p->interpreted;
  }
};

// Reads the whole source, runs its op/3 and char_conversion/2 directives, groups its clauses
// and decides which predicates stay interpreted. Problems go to rep.
// include/1 directives are left out with a note, or silently when the caller reads the
// included files itself (skip_includes).
program read_program(const char* bytes, size_t size, reporter& rep, bool skip_includes = false);

}  // namespace orvelpc
