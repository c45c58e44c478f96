// The compiler's own terms: a copy of each term the engine reads, made before anything with a
// destructor exists, so that the analyses and the code generation never touch the engine's
// stacks. Atoms are kept by name, variables by their number within the term that was read
// (0, 1, ... in order of first appearance), lists flattened into their elements and a tail so
// that a long string costs no recursion.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace orvelpc {

struct term {
  enum kind_t : uint8_t { VAR, ATOM, INT, FLOAT, STRUCT, LIST };
  kind_t kind = ATOM;
  std::string name;         // ATOM: the atom; STRUCT: the functor
  int32_t ival = 0;         // INT: the value; VAR: the variable's number
  double fval = 0.0;        // FLOAT
  std::vector<term> args;   // STRUCT: the arguments; LIST: the elements, then the tail last

  static term var(int n);
  static term atom(std::string name);
  static term integer(int32_t v);
  static term real(double d);
  static term compound(std::string name, std::vector<term> args);
  // [e1, ..., en | tail]; with no elements the tail itself.
  static term list(std::vector<term> elements, term tail);

  bool is_var() const { return kind == VAR; }
  bool is_atom() const { return kind == ATOM; }
  bool is_atom(const char* a) const { return kind == ATOM && name == a; }
  bool is_callable() const { return kind == ATOM || kind == STRUCT; }
  // A structure with that functor.
  bool is(const char* f, size_t arity) const {
    return kind == STRUCT && args.size() == arity && name == f;
  }
  bool is_nil() const { return is_atom("[]"); }
  // Elements of a list node (without the tail) and its tail.
  size_t list_length() const { return args.size() - 1; }
  const term& list_tail() const { return args.back(); }

  // The name and arity a goal or head is known by (the atom itself has arity 0).
  unsigned arity() const { return kind == STRUCT ? static_cast<unsigned>(args.size()) : 0; }
};

bool operator==(const term& a, const term& b);
inline bool operator!=(const term& a, const term& b) { return !(a == b); }

// Calls fn(n) for every variable occurrence of t, left to right, without recursing on list
// tails.
template <class F>
void for_each_var(const term& t, F&& fn) {
  const term* p = &t;
  for (;;) {
    switch (p->kind) {
      case term::VAR: fn(p->ival); return;
      case term::STRUCT:
        for (size_t i = 0; i + 1 < p->args.size(); i++) for_each_var(p->args[i], fn);
        p = &p->args.back();
        continue;
      case term::LIST:
        for (size_t i = 0; i + 1 < p->args.size(); i++) for_each_var(p->args[i], fn);
        p = &p->args.back();
        continue;
      default: return;
    }
  }
}

bool is_ground(const term& t);

// The text of t that this system's reader reads back as the same term, whatever the operators
// in force: functional notation throughout, atoms quoted unless they are plain words, floats
// with every digit they need. Variable n is written as names[n] when there is one (a name
// the source gave it; "_" stands for a fresh variable at each occurrence), else as _n.
std::string canonical_text(const term& t, const std::vector<std::string>* names = nullptr);
// The atom alone, quoted unless it is a plain word.
std::string atom_text(const std::string& name);

}  // namespace orvelpc
