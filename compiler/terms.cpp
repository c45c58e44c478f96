// Building, comparing and writing the compiler's terms.
#include "terms.h"

#include <cstdio>
#include <cstring>

namespace orvelpc {

term term::var(int n) {
  term t;
  t.kind = VAR;
  t.ival = n;
  return t;
}

term term::atom(std::string name) {
  term t;
  t.kind = ATOM;
  t.name = std::move(name);
  return t;
}

term term::integer(int32_t v) {
  term t;
  t.kind = INT;
  t.ival = v;
  return t;
}

term term::real(double d) {
  term t;
  t.kind = FLOAT;
  t.fval = d;
  return t;
}

// With no arguments the result is a plain atom, so compound("f", {}) equals atom("f") under
// operator== and has arity 0.
term term::compound(std::string name, std::vector<term> args) {
  if (args.empty()) return atom(std::move(name));
  term t;
  t.kind = STRUCT;
  t.name = std::move(name);
  t.args = std::move(args);
  return t;
}

term term::list(std::vector<term> elements, term tail) {
  // An empty prefix returns the tail unchanged, which may be any term, not just a list.
  if (elements.empty()) return tail;
  term t;
  t.kind = LIST;
  t.args = std::move(elements);
  // A tail that is itself a list node is spliced in, keeping the node flat: list({a}, [b,c|T])
  // holds a, b, c, T with T last.
  if (tail.kind == LIST) {
    for (term& e : tail.args) t.args.push_back(std::move(e));
  } else {
    t.args.push_back(std::move(tail));
  }
  return t;
}

// Kinds must match first; STRUCT and LIST recurse through vector equality of their args.
bool operator==(const term& a, const term& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case term::VAR:
    case term::INT: return a.ival == b.ival;
    case term::ATOM: return a.name == b.name;
    // Floats compare by their bytes, so 0.0 and -0.0 differ while a NaN equals an identical NaN.
    case term::FLOAT: return std::memcmp(&a.fval, &b.fval, sizeof a.fval) == 0;
    case term::STRUCT: return a.name == b.name && a.args == b.args;
    case term::LIST: return a.args == b.args;
  }
  return false;
}

bool is_ground(const term& t) {
  // Any variable occurrence clears the flag, so atoms and numbers are ground.
  bool ground = true;
  for_each_var(t, [&](int) { ground = false; });
  return ground;
}

// ---- canonical text ------------------------------------------------------------------------
static bool is_plain_word(const std::string& s) {
  // The word must start with a lowercase letter and hold only letters, digits and '_'; the empty
  // name is not plain and is written as ''.
  if (s.empty() || !(s[0] >= 'a' && s[0] <= 'z')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

std::string atom_text(const std::string& name) {
  if (is_plain_word(name)) return name;
  std::string out = "'";
  for (char c : name) {
    out += c;
    // An inner quote is doubled, so it's is written 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// %.17g gives back the same double when read; a text without a point or an exponent would
// read as an integer, so it gets ".0".
static std::string float_text(double d) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.17g", d);
  std::string s = buf;
  // 1.0 prints as "1" and becomes "1.0"; 1e+20 already holds an 'e' and is left as it is.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

static void write_canonical(std::string& out, const term& t, const std::vector<std::string>* names) {
  switch (t.kind) {
    case term::VAR:
      // Without a name for it, variable 3 is written _3.
      if (names && static_cast<size_t>(t.ival) < names->size()) out += (*names)[static_cast<size_t>(t.ival)];
      else out += "_" + std::to_string(t.ival);
      return;
    case term::ATOM: out += atom_text(t.name); return;
    case term::INT: out += std::to_string(t.ival); return;
    case term::FLOAT: out += float_text(t.fval); return;
    case term::STRUCT:
      out += atom_text(t.name);
      out += '(';
      for (size_t i = 0; i < t.args.size(); i++) {
        if (i) out += ',';
        write_canonical(out, t.args[i], names);
      }
      out += ')';
      return;
    case term::LIST: {
      out += '[';
      // The last arg is the tail, so the loop stops before it; a [] tail is left out, giving
      // [a,b], else [a,b|X].
      for (size_t i = 0; i + 1 < t.args.size(); i++) {
        if (i) out += ',';
        write_canonical(out, t.args[i], names);
      }
      if (!t.list_tail().is_nil()) {
        out += '|';
        write_canonical(out, t.list_tail(), names);
      }
      out += ']';
      return;
    }
  }
}

std::string canonical_text(const term& t, const std::vector<std::string>* names) {
  std::string out;
  write_canonical(out, t, names);
  return out;
}

}  // namespace orvelpc
