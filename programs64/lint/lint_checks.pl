% orvellint: the checks of a module once its clauses are stored. Declarations that name
% nothing of the module are dropped, moded predicates are reordered and cut the way the
% native compiler will see them, the determinism of every predicate is worked out, and the
% module's report is written.
%
% Facts added here (the database is emptied per module, as the clause processing's is):
%   compiled_det(Name, Arity)   Name/Arity leaves no alternative behind
%   cdi(Name, Arity, Deps)      the same, provided each Name2/Arity2 of Deps does
%   using_self(Name/Arity)      a predicate of the module is called
%   using_extern(Name/Arity)    an extern predicate is called
%   using_bltn(Name/Arity)      a builtin is called
%   intpritive(Name/Arity)      any other call: left to the interpreter
% and, for the lint's own bookkeeping:
%   used(Name, Arity, Kind)     the using_* or intpritive record of Name/Arity exists; keyed
%                               on the name, so that recording a use once stays cheap in a
%                               module of many predicates
%   waits(Name, Arity, N, A)    N/A has Name/Arity among its dependencies
%   pending(Name, Arity)        Name/Arity lost its cdi fact; those waiting on it follow
%
% Facts that change while the checks walk their kind are walked by clause number
% (clause/4), not through call/1: a removal keeps the number, anything else moves on.

% ---- the checks ---------------------------------------------------------------------------

% module_checks: the steps in order; always ends normally.
module_checks :-
    drop_defined_externs(1),
    drop_undefined_modes(1),
    order_moded_predicates,
    drop_undefined_publics(1),
    public_all,
    invisible_all(1),
    public_warning,
    determinism_analysis,
    report_nondeterministic,
    report_uses(intpritive, 'InterPritive : '),
    report_uses(using_extern, 'Using External : '),
    report_uses(using_bltn, 'Using Builtin Pred : '),
    report_unused, !.
module_checks.

defined(Name, Arity) :-
    db_fact(pred(Name, Arity, _)).

% An extern declaration of a predicate the module defines says nothing: the definition wins.
drop_defined_externs(I) :-
    clause(extern, 3, I, extern(Name, Arity, _)), !,
    drop_defined_extern(Name, Arity, I, Next),
    drop_defined_externs(Next).
drop_defined_externs(_).

drop_defined_extern(Name, Arity, I, I) :-
    defined(Name, Arity), !,
    retract_facts(extern, Name, Arity).
drop_defined_extern(_, _, I, Next) :-
    Next is I + 1.

drop_undefined_modes(I) :-
    clause(mode, 1, I, mode(Template)), !,
    functor(Template, Name, Arity),
    drop_undefined_mode(Name, Arity, I, Next),
    drop_undefined_modes(Next).
drop_undefined_modes(_).

drop_undefined_mode(Name, Arity, I, Next) :-
    defined(Name, Arity), !,
    Next is I + 1.
drop_undefined_mode(_, _, I, I) :-
    retract(mode, 1, I).

drop_undefined_publics(I) :-
    clause(public, 3, I, public(Name, Arity, _)), !,
    drop_undefined_public(Name, Arity, I, Next),
    drop_undefined_publics(Next).
drop_undefined_publics(_).

drop_undefined_public(Name, Arity, I, Next) :-
    defined(Name, Arity), !,
    Next is I + 1.
drop_undefined_public(Name, Arity, I, I) :-
    retract_facts(public, Name, Arity),
    ignored_public(Name, Arity).

% The automatic declaration of top_level/0 goes quietly.
ignored_public(top_level, 0) :- !.
ignored_public(Name, Arity) :-
    message(['Ignore Public Definition = ', Name/Arity]).

public_all :-
    e_switch(4, Publicall, Publicall),
    Publicall == on, !,
    declare_all_public.
public_all.

declare_all_public :-
    db_fact(pred(Name, Arity, _)),
    \+ db_fact(public(Name, Arity, _)),
    assertz(public(Name, Arity, visible)),
    fail.
declare_all_public.

% Each visible declaration becomes invisible where it stands.
invisible_all(_) :-
    e_switch(5, Invisibleall, Invisibleall),
    Invisibleall \== on, !.
invisible_all(I) :-
    clause(public, 3, I, public(Name, Arity, Visibility)), !,
    make_invisible(Visibility, Name, Arity, I),
    Next is I + 1,
    invisible_all(Next).
invisible_all(_).

make_invisible(visible, Name, Arity, I) :- !,
    retract(public, 3, I),
    Before is I - 1,
    assert(public(Name, Arity, invisible), Before).
make_invisible(_, _, _, _).

public_warning :-
    clause(public, 3, 0), !,
    message(['WARNING !! NO Public Predicate']).
public_warning.

% ---- moded predicates ---------------------------------------------------------------------

% Each moded predicate of more than one clause: its base case moved to the end, then its
% clauses cut where the modes decide them.
order_moded_predicates :-
    db_fact(mode(Template)),
    functor(Template, Name, Arity),
    db_fact(pred(Name, Arity, Stored)),
    clause(Stored, Arity, Count),
    Count > 1,
    move_base_case(Name, Arity, Stored, Count),
    add_cuts(1, Count, Template, Stored, Arity),
    fail.
order_moded_predicates.

% A first clause that ends the recursion on [] at some position J, before clauses that all
% recurse on a list cell there, goes to the end; at most one move.
move_base_case(Name, Arity, Stored, Count) :-
    clause(Stored, Arity, 1, First),
    base_clause(First, Head),
    argument_position(1, Arity, J),
    arg(J, Head, Argument),
    Argument == [],
    recursive_clauses(2, Count, Name, Arity, Stored, J), !,
    retract(Stored, Arity, 1),
    assertz(First).
move_base_case(_, _, _, _).

base_clause((Head :- Body), Head) :- !,
    Body == '!'.
base_clause(Head, Head).

argument_position(J, Arity, J) :-
    J < Arity + 1.
argument_position(J, Arity, Position) :-
    J < Arity,
    J1 is J + 1,
    argument_position(J1, Arity, Position).

recursive_clauses(I, Count, _, _, _, _) :-
    I > Count, !.
recursive_clauses(I, Count, Name, Arity, Stored, J) :-
    clause(Stored, Arity, I, (Head :- Body)),
    arg(J, Head, Argument),
    list(Argument),
    body_calls(Body, Name, Arity), !,
    I1 is I + 1,
    recursive_clauses(I1, Count, Name, Arity, Stored, J).

body_calls(Body, _, _) :-
    var(Body), !,
    fail.
body_calls((Goal, _), Name, Arity) :-
    goal_named(Goal, Name, Arity), !.
body_calls((_, Body), Name, Arity) :- !,
    body_calls(Body, Name, Arity).
body_calls(Goal, Name, Arity) :-
    goal_named(Goal, Name, Arity).

goal_named(Goal, Name, Arity) :-
    nonvar(Goal),
    functor(Goal, Name, Arity).

% Clause I gets a leading cut when no later clause's head unifies with its head generalised
% on the output (-) and open (?) positions; the last clause always does.
add_cuts(I, Count, _, _, _) :-
    I > Count, !.
add_cuts(I, Count, Template, Stored, Arity) :-
    clause(Stored, Arity, I, Clause),
    clause_parts(Clause, Head, Body),
    cut_clause(I, Count, Template, Stored, Arity, Head, Body), !,
    I1 is I + 1,
    add_cuts(I1, Count, Template, Stored, Arity).

clause_parts((Head :- Body), Head, Body) :- !.
clause_parts(Head, Head, true).

cut_clause(_, _, _, _, _, _, Body) :-
    starts_with_cut(Body), !.
cut_clause(I, Count, Template, Stored, Arity, Head, Body) :-
    generalised_head(Head, Template, Arity, General),
    First is I + 1,
    \+ later_head_unifies(First, Count, Stored, Arity, General), !,
    cut_body(Body, CutBody),
    retract(Stored, Arity, I),
    Before is I - 1,
    assert((Head :- CutBody), Before).
cut_clause(_, _, _, _, _, _, _).

starts_with_cut(Body) :-
    Body == '!', !.
starts_with_cut(Body) :-
    nonvar(Body),
    Body = (First, _),
    First == '!'.

cut_body(true, '!') :- !.
cut_body(Body, ('!', Body)).

% generalised_head(+Head, +Template, +Arity, -General): Head with fresh variables at the
% positions whose mode letter is - or ?; the other arguments are Head's own.
generalised_head(Head, Template, Arity, General) :-
    functor(Head, Name, Arity),
    functor(General, Name, Arity),
    generalise_arguments(1, Arity, Head, Template, General).

generalise_arguments(J, Arity, _, _, _) :-
    J > Arity, !.
generalise_arguments(J, Arity, Head, Template, General) :-
    arg(J, Template, Letter),
    keep_argument(Letter, J, Head, General),
    J1 is J + 1,
    generalise_arguments(J1, Arity, Head, Template, General).

keep_argument(Letter, _, _, _) :-
    open_mode(Letter), !.
keep_argument(_, J, Head, General) :-
    arg(J, Head, Argument),
    arg(J, General, Argument).

open_mode(Letter) :-
    Letter == '-', !.
open_mode(Letter) :-
    Letter == '?'.

% Unification without the occurs check, its bindings undone.
later_head_unifies(I, Count, Stored, Arity, General) :-
    I < Count + 1,
    clause(Stored, Arity, I, Clause),
    clause_parts(Clause, Head, _),
    \+ \+ Head = General, !.
later_head_unifies(I, Count, Stored, Arity, General) :-
    I < Count,
    I1 is I + 1,
    later_head_unifies(I1, Count, Stored, Arity, General).

% ---- determinism --------------------------------------------------------------------------

% Every predicate in the order it was first stored; then the conditional ones settled.
determinism_analysis :-
    db_fact(pred(Name, Arity, Stored)),
    clause(Stored, Arity, Count),
    analyse_predicate(Name, Arity, Stored, Count),
    fail.
determinism_analysis :-
    settle_dependencies.

analyse_predicate(Name, Arity, Stored, Count) :-
    analyse_clauses(1, Count, Name, Arity, Stored, [], Deps), !,
    conclude(Deps, Name, Arity).
analyse_predicate(_, _, _, _).

% analyse_clauses(+I, +Count, +Name, +Arity, +Stored, +Deps0, -Deps): the dependencies of
% clauses I to Count added to Deps0; fails when a clause can succeed with clauses after it
% left to try, once the rest were walked for the uses they record.
analyse_clauses(I, Count, _, _, _, Deps, Deps) :-
    I > Count, !.
analyse_clauses(I, Count, Name, Arity, Stored, Deps0, Deps) :-
    clause(Stored, Arity, I, Clause),
    clause_parts(Clause, _, Body),
    Rest is Count - I,
    walk_body(Body, Rest, Name, Arity, [], Result),
    I1 is I + 1,
    clause_result(Result, I1, Count, Name, Arity, Stored, Deps0, Deps).

clause_result(closed(ClauseDeps), I, Count, Name, Arity, Stored, Deps0, Deps) :-
    union_deps(ClauseDeps, Deps0, Deps1),
    analyse_clauses(I, Count, Name, Arity, Stored, Deps1, Deps).
clause_result(open, I, Count, Name, Arity, Stored, _, _) :-
    record_clauses(I, Count, Name, Arity, Stored),
    fail.

record_clauses(I, Count, _, _, _) :-
    I > Count, !.
record_clauses(I, Count, Name, Arity, Stored) :-
    clause(Stored, Arity, I, Clause),
    clause_parts(Clause, _, Body),
    Rest is Count - I,
    walk_body(Body, Rest, Name, Arity, [], _), !,
    I1 is I + 1,
    record_clauses(I1, Count, Name, Arity, Stored).

% walk_body(+Body, +Rest, +Name, +Arity, +Deps0, -Result): Result is closed(Deps) when the
% clause leaves nothing behind but what Deps may, open when it can succeed with Rest > 0
% clauses still to try. Rest drops to 0 at a cut.
walk_body(true, Rest, _, _, Deps, Result) :- !,
    body_end(Rest, Deps, Result).
walk_body(Body, Rest, Name, Arity, Deps, Result) :-
    walk_goals(Body, Rest, Name, Arity, Deps, Result).

walk_goals((Goal, Goals), Rest, Name, Arity, Deps, Result) :- !,
    goal_step(Goal, more, Rest, Name, Arity, Deps, Step),
    walk_on(Step, Goals, Name, Arity, Result).
walk_goals(Goal, Rest, Name, Arity, Deps, Result) :-
    goal_step(Goal, last, Rest, Name, Arity, Deps, Step),
    walk_end(Step, Result).

walk_on(go(Rest, Deps), Goals, Name, Arity, Result) :-
    walk_goals(Goals, Rest, Name, Arity, Deps, Result).
walk_on(closed(Deps), _, _, _, closed(Deps)).

walk_end(go(Rest, Deps), Result) :-
    body_end(Rest, Deps, Result).
walk_end(closed(Deps), closed(Deps)).

body_end(0, Deps, closed(Deps)) :- !.
body_end(_, _, open).

% goal_step(+Goal, +Place, +Rest, +Name, +Arity, +Deps, -Step): Step is go(Rest1, Deps1)
% to walk on, or closed(Deps1).
goal_step(Goal, _, Rest, _, _, Deps, go(Rest, Deps)) :-
    var(Goal), !.
goal_step(Goal, _, _, _, _, _, closed([])) :-
    never_returns(Goal), !.
goal_step(Goal, _, _, _, _, _, go(0, [])) :-
    Goal == '!', !.
% The recursive last call of the last clause to try adds nothing.
goal_step(Goal, last, 0, Name, Arity, Deps, closed(Deps)) :-
    functor(Goal, Name, Arity), !.
goal_step(Goal, _, Rest, _, _, Deps, go(Rest, Deps)) :-
    functor(Goal, GoalName, GoalArity),
    deterministic_goal(GoalName, GoalArity), !.
goal_step(Goal, _, Rest, _, _, Deps, go(Rest, Deps1)) :-
    functor(Goal, GoalName, GoalArity),
    classify_goal(Goal, GoalName, GoalArity),
    add_dependency(Rest, GoalName/GoalArity, Deps, Deps1).

% A goal of the module's own can leave alternatives only while clauses are left to try.
add_dependency(0, Dep, Deps, Deps1) :- !,
    union_deps([Dep], Deps, Deps1).
add_dependency(_, _, Deps, Deps).

% union_deps(+New, +Deps0, -Deps): Deps0 followed by those of New not in it.
union_deps([], Deps, Deps).
union_deps([Dep|New], Deps0, Deps) :-
    dep_in(Dep, Deps0), !,
    union_deps(New, Deps0, Deps).
union_deps([Dep|New], Deps0, Deps) :-
    append_goals(Deps0, [Dep], Deps1),
    union_deps(New, Deps1, Deps).

dep_in(Dep, [Dep1|_]) :-
    Dep == Dep1, !.
dep_in(Dep, [_|Deps]) :-
    dep_in(Dep, Deps).

% deterministic_goal(+Name, +Arity): a builtin of classes 2 to 4, an extern declared det or
% c, or a predicate already found deterministic; its use is recorded.
deterministic_goal(Name, Arity) :-
    deterministic_builtin(Name, Arity), !,
    record_use(using_bltn, Name, Arity).
deterministic_goal(Name, Arity) :-
    db_fact(extern(Name, Arity, Kind)),
    deterministic_extern(Kind), !,
    record_use(using_extern, Name, Arity).
deterministic_goal(Name, Arity) :-
    db_fact(compiled_det(Name, Arity)), !,
    record_use(using_self, Name, Arity).

deterministic_extern(det).
deterministic_extern(c).

% classify_goal(+Goal, +Name, +Arity): records the use of a goal that is not known to be
% deterministic. errorset/2 and catch/2 record the goal they run too.
classify_goal(Goal, _, _) :-
    var(Goal), !.
classify_goal(_, Name, Arity) :-
    db_fact(extern(Name, Arity, nondet)), !,
    record_use(using_extern, Name, Arity).
classify_goal(_, Name, Arity) :-
    defined(Name, Arity), !,
    record_use(using_self, Name, Arity).
classify_goal(Goal, Name, Arity) :-
    meta_or_control_builtin(Name, Arity), !,
    record_use(using_bltn, Name, Arity),
    classify_guarded(Goal).
classify_goal(_, Name, Arity) :-
    record_use(intpritive, Name, Arity).

classify_guarded(errorset(Goal, _)) :- !,
    classify_inner(Goal).
classify_guarded(catch(_, Goal)) :- !,
    classify_inner(Goal).
classify_guarded(_).

classify_inner(Goal) :-
    var(Goal), !.
classify_inner(Goal) :-
    functor(Goal, Name, Arity),
    deterministic_goal(Name, Arity), !.
classify_inner(Goal) :-
    functor(Goal, Name, Arity),
    classify_goal(Goal, Name, Arity).

% record_use(+Kind, +Name, +Arity): Kind(Name/Arity) asserted once.
record_use(Kind, Name, Arity) :-
    db_fact(used(Name, Arity, Kind)), !.
record_use(Kind, Name, Arity) :-
    assertz(used(Name, Arity, Kind)),
    Fact =.. [Kind, Name/Arity],
    assertz(Fact).

conclude([], Name, Arity) :- !,
    declare_deterministic(Name, Arity).
conclude(Deps, Name, Arity) :-
    assertz(cdi(Name, Arity, Deps)),
    note_waits(Deps, Name, Arity).

note_waits([], _, _).
note_waits([DepName/DepArity|Deps], Name, Arity) :-
    assertz(waits(DepName, DepArity, Name, Arity)),
    note_waits(Deps, Name, Arity).

declare_deterministic(Name, Arity) :-
    message(['Deterministic : ', Name/Arity]),
    assertz(compiled_det(Name, Arity)).

% The conditional predicates: a cdi fact with a dependency that is neither deterministic nor
% conditional goes, and so, in turn, do those that wait on it; what is left depends only on
% deterministic predicates and on each other, and is deterministic, in the order of the
% facts. The same facts go whatever order they are found in, so each is looked at once
% rather than searching all of them again after every removal.
settle_dependencies :-
    drop_unsupported(1),
    drain_pending,
    declare_remaining.

drop_unsupported(I) :-
    clause(cdi, 3, I, cdi(Name, Arity, Deps)), !,
    check_support(Deps, Name, Arity, I, Next),
    drop_unsupported(Next).
drop_unsupported(_).

check_support(Deps, _, _, I, Next) :-
    supported(Deps), !,
    Next is I + 1.
check_support(_, Name, Arity, I, I) :-
    retract(cdi, 3, I),
    assertz(pending(Name, Arity)).

supported([]).
supported([Name/Arity|Deps]) :-
    standing(Name, Arity),
    supported(Deps).

standing(Name, Arity) :-
    db_fact(compiled_det(Name, Arity)), !.
standing(Name, Arity) :-
    db_fact(cdi(Name, Arity, _)).

drain_pending :-
    clause(pending, 2, 1, pending(Name, Arity)), !,
    retract(pending, 2, 1),
    release_waiters(Name, Arity),
    drain_pending.
drain_pending.

release_waiters(Name, Arity) :-
    db_fact(waits(Name, Arity, Waiter, WaiterArity)),
    retract_cdi(Waiter, WaiterArity),
    assertz(pending(Waiter, WaiterArity)),
    fail.
release_waiters(_, _).

retract_cdi(Name, Arity) :-
    db_fact(cdi(Name, Arity, _)),
    retract(cdi(Name, Arity, _)), !.

declare_remaining :-
    clause(cdi, 3, 1, cdi(Name, Arity, _)), !,
    retract(cdi, 3, 1),
    declare_deterministic(Name, Arity),
    declare_remaining.
declare_remaining.

% ---- the report ---------------------------------------------------------------------------

report_nondeterministic :-
    db_fact(pred(Name, Arity, _)),
    \+ db_fact(compiled_det(Name, Arity)),
    message(['NonDet : ', Name/Arity]),
    fail.
report_nondeterministic.

report_uses(Kind, Text) :-
    Fact =.. [Kind, Used],
    db_fact(Fact),
    message([Text, Used]),
    fail.
report_uses(_, _).

% A predicate nothing calls and no public declaration exports.
report_unused :-
    db_fact(pred(Name, Arity, _)),
    \+ db_fact(public(Name, Arity, _)),
    \+ db_fact(used(Name, Arity, using_self)),
    message(['Not Using Static : ', Name/Arity]),
    fail.
report_unused.
