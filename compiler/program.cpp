// Reading a source into a program: directives, clause grouping, and the predicates that stay
// interpreted.
#include "program.h"

#include "engine_reading.h"
#include "platform.h"

namespace orvelpc {

// ---- messages --------------------------------------------------------------------------------
void reporter::write(int line, const std::string& text) {
  const std::string* file = &file_;
  int first = 1;
  for (const auto& part : parts_) {
    if (part.first > line) break;
    file = &part.second;
    first = part.first;
  }
  std::string s = *file + ":" + std::to_string(line - first + 1) + ": " + text + "\n";
  written_ += s;
  plat_write_stderr(s.data(), s.size());
}

// While held, an error is neither written nor counted, so errors() counts only what was reported
// outside a hold.
void reporter::error(int line, const std::string& text) {
  if (held_) return;
  errors_++;
  write(line, text);
}

void reporter::note(int line, const std::string& text) {
  if (!held_) write(line, text);
}

std::string key_text(const pred_key& k) { return atom_text(k.first) + "/" + std::to_string(k.second); }

namespace {

// Arity 254 and 255 would need a bytecall of 256 or 257 arguments.
constexpr unsigned WIDEST_COMPILED = 253;

// The predicates that the database predicates reach under a known name: a clause or head
// term (assert, retract, clause/2), a name and an arity (retract/3, clause/3, clause/4,
// abolish/2), or a listing spec. Every sub-term of the program is looked at, data included:
// a goal kept in a fact may be called later.
void note_clause_target(const term& c, std::set<pred_key>& out) {
  // For Head :- Body the head names the predicate; a head that is not callable, such as a variable
  // or a number, names nothing and adds no key.
  const term& h = c.is(":-", 2) ? c.args[0] : c;
  if (h.is_callable()) out.insert({h.name, h.arity()});
}

void note_name_arity(const term& n, const term& a, std::set<pred_key>& out) {
  // Only an atom name with a non-negative integer arity gives a key; a variable in either place
  // notes nothing.
  if (n.is_atom() && a.kind == term::INT && a.ival >= 0) out.insert({n.name, static_cast<unsigned>(a.ival)});
}

// A bare name is stored with arity ~0u as a wildcard that read_program matches against every
// arity, and only when some clause of the source has that name; lists recurse element by element.
void note_listing(const term& spec, std::set<pred_key>& out, const std::set<std::string>& names) {
  if (spec.is("/", 2)) {
    note_name_arity(spec.args[0], spec.args[1], out);
  } else if (spec.kind == term::LIST) {
    for (size_t i = 0; i < spec.list_length(); i++) note_listing(spec.args[i], out, names);
  } else if (spec.is_atom()) {
    // All arities of the name: every predicate of the source so named.
    if (names.count(spec.name)) out.insert({spec.name, ~0u});
  }
}

// The node is checked first and then every argument is searched, so database calls nested in
// bodies, in fact arguments or inside lists are all found; atoms, numbers and variables end the
// recursion.
void find_database_targets(const term& t, std::set<pred_key>& out, const std::set<std::string>& names) {
  if (t.kind != term::STRUCT && t.kind != term::LIST) return;
  if (t.kind == term::STRUCT) {
    const std::vector<term>& a = t.args;
    if ((t.is("assert", 1) || t.is("assertz", 1) || t.is("asserta", 1) || t.is("assert", 2) ||
         t.is("retract", 1)))
      note_clause_target(a[0], out);
    else if (t.is("clause", 2))
      note_clause_target(a[0], out);
    else if (t.is("retract", 3) || t.is("clause", 3) || t.is("clause", 4) || t.is("abolish", 2))
      note_name_arity(a[0], a[1], out);
    else if (t.is("listing", 1))
      note_listing(a[0], out, names);
  }
  for (const term& s : t.args) find_database_targets(s, out, names);
}

// State of one pass over the source: clauses keeps each accepted clause with its key in source
// order, and dynamic the declared keys; read_program uses both after the last term is read.
struct reading {
  program& prog;
  reporter& rep;
  bool skip_includes;
  std::vector<std::pair<pred_key, source_clause>> clauses;  // every clause kept, in order
  std::set<pred_key> dynamic;

  void directive(const term& g, int line);
  void dynamic_spec(const term& s, int line);
  void clause(term t, int line, std::vector<std::string> names);
};

// Conjunctions and lists of specs recurse; the empty list is skipped silently and anything that is
// not Name/Arity with a non-negative integer arity is noted and dropped.
void reading::dynamic_spec(const term& s, int line) {
  if (s.is(",", 2)) {
    dynamic_spec(s.args[0], line);
    dynamic_spec(s.args[1], line);
  } else if (s.kind == term::LIST) {
    for (size_t i = 0; i < s.list_length(); i++) dynamic_spec(s.args[i], line);
  } else if (s.is("/", 2) && s.args[0].is_atom() && s.args[1].kind == term::INT && s.args[1].ival >= 0) {
    dynamic.insert({s.args[0].name, static_cast<unsigned>(s.args[1].ival)});
  } else if (!s.is_nil()) {
    rep.note(line, "not a predicate in a dynamic declaration, left out: " + canonical_text(s));
  }
}

void reading::directive(const term& g, int line) {
  if (g.is(",", 2)) {
    // (dynamic a/1, b/2) declares both.
    if (g.args[0].is("dynamic", 1)) {
      dynamic_spec(g.args[0].args[0], line);
      dynamic_spec(g.args[1], line);
      return;
    }
    directive(g.args[0], line);
    directive(g.args[1], line);
    return;
  }
  if (g.is("dynamic", 1)) {
    dynamic_spec(g.args[0], line);
    return;
  }
  if (skip_includes && g.is("include", 1)) return;
  // 1 means the directive took effect and is kept for the output; 0 means it failed; a negative
  // value is an error number negated. It runs now so that the terms read after it are read with
  // it.
  int got;
  if (g.is("op", 3)) {
    got = run_op(g.args[0], g.args[1], g.args[2]);
    if (got == 1) prog.ops.push_back(g);
  } else if (g.is("char_conversion", 2)) {
    got = run_char_conversion(g.args[0], g.args[1]);
    if (got == 1) prog.conversions.push_back(g);
  } else {
    rep.note(line, "directive left out: " + canonical_text(g));
    return;
  }
  if (got == 0) rep.note(line, "directive failed, left out: " + canonical_text(g));
  if (got < 0) rep.note(line, "directive raised error " + std::to_string(-got) + ", left out: " + canonical_text(g));
}

void reading::clause(term t, int line, std::vector<std::string> names) {
  // Directives are run or noted here and never become clauses.
  if (t.is(":-", 1) || t.is("?-", 1)) {
    directive(t.args[0], line);
    return;
  }
  source_clause c;
  c.line = line;
  c.var_names = std::move(names);
  if (t.is(":-", 2)) {
    c.head = t.args[0];
    c.body = t.args[1];
  } else {
    c.head = t;
    c.body = term::atom("true");
  }
  // Such a clause is noted rather than reported as an error, so the compile still succeeds without
  // it.
  if (!c.head.is_callable() || c.head.is(",", 2)) {
    rep.note(line, "not a clause, left out: " + canonical_text(t));
    return;
  }
  pred_key k{c.head.name, c.head.arity()};
  if (prog.natives.count(k)) {
    rep.note(line, "clause for the builtin " + key_text(k) + " left out");
    return;
  }
  // The whole term is kept because the database-target scan in read_program looks at data as well
  // as bodies.
  c.whole = std::move(t);
  clauses.push_back({k, std::move(c)});
}

}  // namespace

// Syntax and read errors are counted and reading carries on with the next term, so one run reports
// every bad term.
program read_program(const char* bytes, size_t size, reporter& rep, bool skip_includes) {
  program prog;
  prog.natives = native_predicates();
  reading r{prog, rep, skip_includes, {}, {}};
  source_reading* in = open_source(bytes, size);
  for (;;) {
    read_outcome o = read_next(in);
    if (o.kind == read_outcome::END) break;
    if (o.kind == read_outcome::SYNTAX_ERROR) {
      rep.error(o.line, "syntax error");
      continue;
    }
    if (o.kind == read_outcome::ERROR) {
      rep.error(o.line, "the term cannot be read (error " + std::to_string(o.error) + ")");
      continue;
    }
    r.clause(std::move(o.value), o.line, std::move(o.var_names));
  }
  close_source(in);

  // Which predicates stay interpreted.
  std::set<std::string> names;
  for (auto& [k, c] : r.clauses) names.insert(k.first);
  // Targets start from the dynamic declarations and grow with the scan over every kept clause.
  std::set<pred_key> targets = r.dynamic;
  for (auto& [k, c] : r.clauses) find_database_targets(c.whole, targets, names);
  for (auto& [k, c] : r.clauses) {
    auto it = prog.index.find(k);
    if (it == prog.index.end()) {
      it = prog.index.emplace(k, prog.preds.size()).first;
      source_pred p;
      p.key = k;
      // Decided once, at a predicate's first clause, which is safe because targets is complete by
      // then. Example: a predicate of arity 254 is interpreted because 254 > WIDEST_COMPILED;
      // listing(foo) makes every foo/N interpreted through the {foo, ~0u} wildcard.
      p.interpreted = k.second > WIDEST_COMPILED || targets.count(k) || targets.count({k.first, ~0u});
      prog.preds.push_back(std::move(p));
    }
    source_pred& p = prog.preds[it->second];
    // Clauses of an interpreted predicate are also copied, in source order, into prog.interpreted,
    // besides staying in p.clauses.
    if (p.interpreted) prog.interpreted.push_back(c);
    p.clauses.push_back(std::move(c));
  }
  return prog;
}

}  // namespace orvelpc
