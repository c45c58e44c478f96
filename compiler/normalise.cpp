// Turning clause bodies into goals, cuts and calls of auxiliary predicates.
#include "normalise.h"

#include <map>
#include <set>

#include "clause_heap.h"

namespace orvelpc {

namespace {

using goals = std::vector<goal>;

goal call_goal(term t) { return goal{goal::CALL, std::move(t), 0, {}}; }
// A goal run through call/1: variables, and anything that is not callable (call/1 raises what
// the interpreter raises for it, or consults a list).
goal meta_call(const term& t) { return call_goal(term::compound("call", {t})); }

bool has_cut(const goals& g) {
  for (const goal& x : g)
    if (x.kind == goal::CUT) return true;
  return false;
}

bool is_construct(const term& t) {
  return t.is(",", 2) || t.is(";", 2) || t.is("->", 2) || t.is("\\+", 1) || t.is("call", 1);
}

// A variable where a control construct expects a goal.
bool has_variable_goal(const term& t) {
  if (t.is_var()) return true;
  if (!is_construct(t)) return false;
  for (const term& a : t.args)
    if (has_variable_goal(a)) return true;
  return false;
}

void append(goals& to, goals from) {
  for (goal& g : from) to.push_back(std::move(g));
}

class normaliser {
 public:
  normaliser(std::vector<norm_pred>& out, reporter& rep) : out_(out), rep_(rep) {}

  norm_clause clause(const source_clause& c) {
    line_ = c.line;
    norm_clause n;
    n.line = c.line;
    if (c.head.kind == term::STRUCT) n.head_args = c.head.args;
    for (const term& e : body_goals(c.body)) append(n.body, spine(e));
    return n;
  }

 private:
  std::vector<norm_pred>& out_;
  reporter& rep_;
  int line_ = 0;

  // The goals of a body as the clause store splits it: along the right spine of ','/2, at most
  // MAX_BODY_GOALS of them, the last holding the rest joined.
  static std::vector<term> body_goals(const term& body) {
    std::vector<term> out;
    const term* b = &body;
    while (b->is(",", 2) && out.size() + 1 < MAX_BODY_GOALS) {
      out.push_back(b->args[0]);
      b = &b->args[1];
    }
    out.push_back(*b);
    return out;
  }

  // A goal of a clause body.
  goals spine(const term& e) {
    if (e.is_var()) return {meta_call(e)};
    if (e.is_atom("!")) return {goal{goal::CUT, term(), 0, {}}};
    if (e.is_atom("true")) return {};
    if (e.is(",", 2)) {
      goals conj = opaque(e.args[0], false);
      append(conj, rest(e.args[1]));
      if (!has_cut(conj)) return conj;
      return aux(e, {std::move(conj)});
    }
    if (e.is(";", 2)) return disjunction(e);
    if (e.is("->", 2)) return if_then(e);
    if (e.is("\\+", 1)) return negation(e);
    if (e.is("call", 1)) return opaque(e.args[0], false);
    if (!e.is_callable()) return {meta_call(e)};
    return {call_goal(e)};
  }

  // The rest of a conjunction, or the first branch of a disjunction: a cut there cuts the
  // construct (or the clause) the goals belong to.
  goals rest(const term& g) {
    goals out;
    const term* p = &g;
    while (p->is(",", 2)) {
      const term& first = p->args[0];
      if (first.is_atom("!")) out.push_back(goal{goal::CUT, term(), 0, {}});
      else append(out, opaque(first, false));
      p = &p->args[1];
    }
    if (p->is_atom("!")) out.push_back(goal{goal::CUT, term(), 0, {}});
    else if (p->is_var()) out.push_back(meta_call(*p));
    else append(out, opaque(*p, false));
    return out;
  }

  // A goal run on its own. free: nothing the goals could cut lies around them (they follow a
  // commit, or make up the last clause of an auxiliary predicate), so a conjunction with a cut
  // needs no scope of its own.
  goals opaque(const term& g, bool free) {
    if (g.is_var()) return {meta_call(g)};
    if (g.is_atom("!") || g.is_atom("true")) return {};
    if (is_construct(g) && has_variable_goal(g)) return {meta_call(g)};
    if (g.is(",", 2)) {
      goals conj = opaque(g.args[0], false);
      append(conj, rest(g.args[1]));
      if (free || !has_cut(conj)) return conj;
      return aux(g, {std::move(conj)});
    }
    if (g.is(";", 2)) return disjunction(g);
    if (g.is("->", 2)) return if_then(g);
    if (g.is("\\+", 1)) return negation(g);
    if (g.is("call", 1)) return opaque(g.args[0], free);
    if (!g.is_callable()) return {meta_call(g)};
    return {call_goal(g)};
  }

  goals disjunction(const term& d) {
    const term& left = d.args[0];
    if (left.is("->", 2)) {
      goals then = opaque(left.args[0], false);
      then.push_back(goal{goal::CUT, term(), 0, {}});
      append(then, opaque(left.args[1], true));
      return aux(d, {std::move(then), opaque(d.args[1], true)});
    }
    std::vector<goals> branches{rest(left)};
    // Right-nested plain disjunctions become further clauses of the same predicate: a cut in
    // one of their first branches cuts the branches after it, as it would cut the inner
    // disjunction's second branch.
    const term* r = &d.args[1];
    while (r->is(";", 2) && !r->args[0].is("->", 2) && !has_variable_goal(*r)) {
      branches.push_back(rest(r->args[0]));
      r = &r->args[1];
    }
    branches.push_back(opaque(*r, true));
    return aux(d, std::move(branches));
  }

  goals if_then(const term& t) {
    goals then = opaque(t.args[0], false);
    then.push_back(goal{goal::CUT, term(), 0, {}});
    append(then, opaque(t.args[1], true));
    return aux(t, {std::move(then)});
  }

  goals negation(const term& n) {
    goals first = opaque(n.args[0], false);
    first.push_back(goal{goal::CUT, term(), 0, {}});
    first.push_back(call_goal(term::atom("fail")));
    return aux(n, {std::move(first), goals{}});
  }

  // An auxiliary predicate whose clauses are the branches, called with the construct's
  // variables.
  goals aux(const term& construct, std::vector<goals> branches) {
    std::vector<term> args;
    std::set<int> seen;
    for_each_var(construct, [&](int v) {
      if (seen.insert(v).second) args.push_back(term::var(v));
    });
    if (args.size() > WIDEST_AUX) {
      rep_.error(line_, "a control construct with more than " + std::to_string(WIDEST_AUX) +
                            " variables cannot be compiled");
      args.resize(WIDEST_AUX);
    }
    norm_pred p;
    p.key = {"", static_cast<unsigned>(args.size())};
    p.aux = true;
    for (goals& b : branches) {
      norm_clause c;
      c.head_args = args;
      c.body = std::move(b);
      c.line = line_;
      p.clauses.push_back(std::move(c));
    }
    size_t index = out_.size();
    out_.push_back(std::move(p));
    return {goal{goal::AUX, term(), index, std::move(args)}};
  }
};

// ---- exclusive guards ----------------------------------------------------------------------
// A clause whose first goal is an arithmetic comparison that every later clause's first goal
// contradicts (tak's X =< Y against X > Y) commits once its comparison holds: no later clause
// could get past its own. That holds only when both compare the same values, so the operands
// are numbers or the head's variables (by argument position) joined by +, - and *, and the
// committing clause's head is distinct variables: its head unification binds nothing the
// operands could depend on, and a comparison that holds had numbers in every operand, which
// no later head can bind. The cut goes right after the comparison, where it is a commit.

// The orders a comparison holds for, as a bit set: 1 less, 2 equal, 4 greater.
unsigned comparison_orders(const term& g) {
  if (g.kind != term::STRUCT || g.args.size() != 2) return 0;
  if (g.name == "<") return 1;
  if (g.name == "=<") return 3;
  if (g.name == "=:=") return 2;
  if (g.name == "=\\=" || g.name == "=/=") return 5;
  if (g.name == ">=") return 6;
  if (g.name == ">") return 4;
  return 0;
}
unsigned mirrored(unsigned orders) { return (orders & 2) | ((orders & 1) << 2) | ((orders & 4) >> 2); }

// The operand with each variable replaced by '$arg'(K), K the first argument position where
// the head has it whole; false when some leaf is anything else.
bool positional_operand(const term& t, const std::map<int, int>& position, term& out) {
  switch (t.kind) {
    case term::INT:
    case term::FLOAT: out = t; return true;
    case term::VAR: {
      auto p = position.find(t.ival);
      if (p == position.end()) return false;
      out = term::compound("$arg", {term::integer(p->second)});
      return true;
    }
    case term::STRUCT: {
      bool unary = t.args.size() == 1 && t.name == "-";
      bool binary = t.args.size() == 2 && (t.name == "+" || t.name == "-" || t.name == "*");
      if (!unary && !binary) return false;
      std::vector<term> args;
      for (const term& a : t.args) {
        term x;
        if (!positional_operand(a, position, x)) return false;
        args.push_back(std::move(x));
      }
      out = term::compound(t.name, std::move(args));
      return true;
    }
    default: return false;
  }
}

struct guard_test {
  unsigned orders = 0;  // 0: the clause has no guard of this kind
  term left, right;
};

guard_test first_guard(const norm_clause& c) {
  guard_test g;
  if (c.body.empty() || c.body[0].kind != goal::CALL) return g;
  const term& t = c.body[0].t;
  unsigned orders = comparison_orders(t);
  if (!orders) return g;
  std::map<int, int> position;
  for (size_t k = 0; k < c.head_args.size(); k++)
    if (c.head_args[k].is_var()) position.emplace(c.head_args[k].ival, static_cast<int>(k));
  if (!positional_operand(t.args[0], position, g.left) ||
      !positional_operand(t.args[1], position, g.right))
    return g;
  g.orders = orders;
  return g;
}

bool distinct_variables(const std::vector<term>& args) {
  std::set<int> seen;
  for (const term& a : args)
    if (!a.is_var() || !seen.insert(a.ival).second) return false;
  return true;
}

// A holds excludes B holding on the same values.
bool excludes(const guard_test& a, const guard_test& b) {
  if (!a.orders || !b.orders) return false;
  if (a.left == b.left && a.right == b.right) return (a.orders & b.orders) == 0;
  if (a.left == b.right && a.right == b.left) return (a.orders & mirrored(b.orders)) == 0;
  return false;
}

void commit_exclusive_guards(norm_pred& p) {
  const size_t n = p.clauses.size();
  std::vector<guard_test> guards;
  for (const norm_clause& c : p.clauses) guards.push_back(first_guard(c));
  for (size_t i = 0; i + 1 < n; i++) {
    norm_clause& c = p.clauses[i];
    if (!guards[i].orders || !distinct_variables(c.head_args)) continue;
    if (c.body.size() > 1 && c.body[1].kind == goal::CUT) continue;
    bool all = true;
    for (size_t j = i + 1; j < n && all; j++) all = excludes(guards[i], guards[j]);
    if (all) c.body.insert(c.body.begin() + 1, goal{goal::CUT, term(), 0, {}});
  }
}

}  // namespace

std::vector<norm_pred> normalise(const program& prog, reporter& rep) {
  std::vector<norm_pred> out;
  // The program's own predicates first, so that their positions are their order; the
  // auxiliary predicates follow as they are made.
  for (const source_pred& p : prog.preds)
    if (!p.interpreted) out.push_back(norm_pred{p.key, false, {}});
  normaliser n(out, rep);
  size_t k = 0;
  for (const source_pred& p : prog.preds) {
    if (p.interpreted) continue;
    std::vector<norm_clause> clauses;
    for (const source_clause& c : p.clauses) clauses.push_back(n.clause(c));
    out[k++].clauses = std::move(clauses);
  }
  for (norm_pred& p : out) commit_exclusive_guards(p);
  return out;
}

}  // namespace orvelpc
