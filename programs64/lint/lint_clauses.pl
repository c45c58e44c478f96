% orvellint: processing the terms of a module. Directives and declarations update the lint's
% database; clauses are normalised the way the native compiler treats control constructs
% (every disjunction, if-then-else, negation and nested conjunction becomes an auxiliary
% predicate) and stored under "_" followed by their name, so that they never collide with the
% lint's own predicates or with builtins. The module checks work on what is stored here.
%
% The database (emptied by s_new/0 at every module):
%   pred(Name, Arity, StoredName)     Name/Arity has clauses, stored under StoredName
%   public(Name, Arity, Visibility)   visible or invisible
%   extern(Name, Arity, Kind)         det, c or nondet
%   mode(Template)                    Name(M1, ..., Mn)
%   bltin(Name, Arity)                a bltin declaration of a known builtin
%   StoredName(Args) :- Body          a clause of the module, normalised
% Compiled, this source reaches the database only through call/1, clause/3,4 and
% retract/1,3; db_fact/1 asks clause/4 for a first clause first, so that a predicate that has no facts (yet)
% is a plain failure whatever the unknown-predicate setting.

% ---- terms --------------------------------------------------------------------------------

% process_term(+Term): a term read from the module. A variable, or a fact that is no
% predicate head, counts as a clause of the module but names no predicate: nothing is stored.
process_term(Term) :-
    var(Term), !,
    e_switch(6, _, on).
process_term(end_of_file) :- !.
process_term((:- Directive)) :- !,
    process_directive(Directive).
process_term((?- Directive)) :- !,
    process_directive(Directive).
process_term((Head :- Body)) :- !,
    normalise_clause(Head, Body).
process_term(Fact) :-
    predicate_head(Fact), !,
    store_clause(Fact, []).
process_term(_) :-
    e_switch(6, _, on).

predicate_head(Head) :-
    atom(Head), !.
predicate_head(Head) :-
    nonvar(Head),
    \+ atomic(Head),
    functor(Head, Name, _),
    atom(Name).

% ---- normalisation ------------------------------------------------------------------------

% normalise_clause(+Head, +Body): Head :- Body with its body normalised, then stored. The
% auxiliary predicates it needs are stored first, each named after Head's name.
normalise_clause(Head, Body) :-
    predicate_head(Head), !,
    functor(Head, Name, _),
    body_goals(Body, Goals),
    normalise_body(Head, Goals, Name).
normalise_clause(_, _) :-
    e_switch(6, _, on).

normalise_body(Head, Goals, Name) :-
    normalise_goals(Goals, Name, Normalised),
    store_clause(Head, Normalised).

% body_goals(+Body, -Goals): the goals along the right spine of ','/2; a variable goal is run
% through call/1. A conjunction on the left stays one goal (an auxiliary predicate later).
body_goals(Body, [call(Body)]) :-
    var(Body), !.
body_goals((Goal, Body), [Goal|Goals]) :- !,
    body_goals(Body, Goals).
body_goals(Goal, [Goal]).

% normalise_goals(+Goals, +Name, -Normalised): the new body as a goal list. Name, the name of
% the clause being read, names the auxiliary predicates, also those of auxiliary clauses
% (naming them after the enclosing auxiliary would let "1" + "0p" spell "10p", the name of
% the eleventh).
normalise_goals([], _, []).
normalise_goals([Goal|Goals], Name, [call(Goal)|Normalised]) :-
    var(Goal), !,
    normalise_goals(Goals, Name, Normalised).
normalise_goals([true|Goals], Name, Normalised) :- !,
    normalise_goals(Goals, Name, Normalised).
% The goals after one that never returns are never reached.
normalise_goals([Goal|_], _, [Goal]) :-
    never_returns(Goal), !.
% call(V) stays: V is a variable goal, unwrapping it again would loop.
normalise_goals([call(Goal)|Goals], Name, Normalised) :-
    nonvar(Goal), !,
    normalise_goals([Goal|Goals], Name, Normalised).
normalise_goals([Goal|Goals], Name, [New|Normalised]) :-
    normalise_goal(Goal, Name, New),
    normalise_goals(Goals, Name, Normalised).

never_returns(fail).
never_returns(error(_)).
never_returns(abort).
never_returns(throw(_)).
never_returns(halt).
never_returns(halt(_)).

% normalise_goal(+Goal, +Name, -New): Goal, not a variable, as one goal of the new body. The
% patterns are matched in the body, after nonvar/1 tests, so that a variable part of a
% construct is never bound to a construct.
% (Cond -> Then ; Else): Aux :- Cond, !, Then and Aux :- Else.
normalise_goal(Goal, Name, Aux) :-
    Goal = (Left ; Else),
    nonvar(Left),
    Left = (Cond -> Then), !,
    new_aux(Goal, Name, Aux),
    commit_goals(Cond, Then, Goals),
    store_aux(Aux, Goals, Name),
    body_goals(Else, ElseGoals),
    store_aux(Aux, ElseGoals, Name).
% (A ; B): one clause for each branch down the right-hand side.
normalise_goal(Goal, Name, Aux) :-
    Goal = (Left ; Right), !,
    new_aux(Goal, Name, Aux),
    body_goals(Left, Goals),
    store_aux(Aux, Goals, Name),
    store_branches(Right, Aux, Name).
% (Cond -> Then) alone fails when Cond fails: no other clause.
normalise_goal(Goal, Name, Aux) :-
    Goal = (Cond -> Then), !,
    new_aux(Goal, Name, Aux),
    commit_goals(Cond, Then, Goals),
    store_aux(Aux, Goals, Name).
% \+ G: Aux :- G, !, fail and the fact Aux. \+ V of a variable V is left to run as it is.
normalise_goal(Goal, Name, Aux) :-
    Goal = (\+ Negated),
    nonvar(Negated), !,
    new_aux(Goal, Name, Aux),
    body_goals(Negated, Goals),
    append_goals(Goals, ['!', fail], NegationGoals),
    store_aux(Aux, NegationGoals, Name),
    store_aux(Aux, [], Name).
% A conjunction in goal position.
normalise_goal(Goal, Name, Aux) :-
    Goal = (_, _), !,
    new_aux(Goal, Name, Aux),
    body_goals(Goal, Goals),
    store_aux(Aux, Goals, Name).
% errorset/2 and catch/2 around a conjunction guard an auxiliary predicate instead.
normalise_goal(errorset(Guarded, Status), Name, errorset(Aux, Status)) :-
    conjunction(Guarded), !,
    new_aux(Guarded, Name, Aux),
    body_goals(Guarded, Goals),
    store_aux(Aux, Goals, Name).
normalise_goal(catch(Tag, Guarded), Name, catch(Tag, Aux)) :-
    conjunction(Guarded), !,
    new_aux(Guarded, Name, Aux),
    body_goals(Guarded, Goals),
    store_aux(Aux, Goals, Name).
normalise_goal(Goal, _, Goal).

conjunction(Goal) :-
    nonvar(Goal),
    Goal = (_, _).

% The right-hand side of a disjunction: (B1 ; B2) gives a clause for B1 and goes on with B2,
% unless B1 is an if-then, whose else part B2 belongs to it: then the whole if-then-else is
% the last branch (and an auxiliary predicate of its own).
store_branches(Right, Aux, Name) :-
    nonvar(Right),
    Right = (Left ; Rest),
    \+ if_then(Left), !,
    body_goals(Left, Goals),
    store_aux(Aux, Goals, Name),
    store_branches(Rest, Aux, Name).
store_branches(Right, Aux, Name) :-
    body_goals(Right, Goals),
    store_aux(Aux, Goals, Name).

if_then(Goal) :-
    nonvar(Goal),
    Goal = (_ -> _).

% Cond, !, Then as a goal list.
commit_goals(Cond, Then, Goals) :-
    body_goals(Cond, CondGoals),
    body_goals(Then, ThenGoals),
    append_goals(CondGoals, ['!'|ThenGoals], Goals).

append_goals([], Goals, Goals).
append_goals([Goal|Goals], More, [Goal|All]) :-
    append_goals(Goals, More, All).

% store_aux(+Aux, +Goals, +Name): one clause of an auxiliary predicate, normalised in turn.
store_aux(Aux, Goals, Name) :-
    normalise_body(Aux, Goals, Name).

% new_aux(+Construct, +Name, -Aux): the head of the next auxiliary predicate: integer
% register 0 in decimal followed by Name, over the distinct variables of Construct in the
% order of their first occurrence.
new_aux(Construct, Name, Aux) :-
    e_register(0, Count, Count + 1),
    term_atom(Count, Number),
    atom_append(Number, Name, AuxName),
    construct_variables(Construct, [], Reversed),
    reverse_list(Reversed, [], Variables),
    Aux =.. [AuxName|Variables].

% construct_variables(+Term, +Seen, -Variables): Seen and Variables newest first; variables are
% told apart with ==/2.
construct_variables(Term, Seen, Variables) :-
    var(Term), !,
    add_variable(Term, Seen, Variables).
construct_variables(Term, Seen, Seen) :-
    atomic(Term), !.
construct_variables(Term, Seen, Variables) :-
    Term =.. [_|Arguments],
    arguments_variables(Arguments, Seen, Variables).

arguments_variables([], Seen, Seen).
arguments_variables([Argument|Arguments], Seen, Variables) :-
    construct_variables(Argument, Seen, Seen1),
    arguments_variables(Arguments, Seen1, Variables).

add_variable(Variable, Seen, Seen) :-
    variable_in(Variable, Seen), !.
add_variable(Variable, Seen, [Variable|Seen]).

variable_in(Variable, [Seen|_]) :-
    Variable == Seen, !.
variable_in(Variable, [_|Seen]) :-
    variable_in(Variable, Seen).

reverse_list([], Reversed, Reversed).
reverse_list([X|Xs], Reversed0, Reversed) :-
    reverse_list(Xs, [X|Reversed0], Reversed).

% ---- storing ------------------------------------------------------------------------------

% store_clause(+Head, +Goals): always succeeds, and every binding it makes (the leading
% unifications) is undone: Head and Goals still share variables with the clause they came
% from.
store_clause(Head, Goals) :-
    \+ \+ store_bound_clause(Head, Goals), !.
store_clause(_, _).

store_bound_clause(Head, Goals) :-
    e_switch(6, _, on),
    leading_unifications(Goals, Rest),
    goals_body(Rest, Body),
    functor(Head, Name, Arity),
    register_pred(Name, Arity, StoredName, (Head :- Rest)),
    Head =.. [_|Arguments],
    StoredHead =.. [StoredName|Arguments],
    assert_stored(StoredHead, Body).

% X = Y at the front of the body, X or Y a variable, is done at once: the clause stores its
% result. One that would make a cyclic term stays a goal (a cyclic clause cannot be stored).
leading_unifications([Goal|Goals], Rest) :-
    nonvar(Goal),
    Goal = (X = Y),
    unifiable_at_once(X, Y), !,
    X = Y,
    leading_unifications(Goals, Rest).
leading_unifications(Goals, Goals).

unifiable_at_once(X, Y) :-
    var(X), !,
    \+ occurs_inside(X, Y).
unifiable_at_once(X, Y) :-
    var(Y),
    \+ occurs_inside(Y, X).

% occurs_inside(+Variable, +Term): Variable occurs in Term, Term not Variable itself.
occurs_inside(Variable, Term) :-
    nonvar(Term),
    construct_variables(Term, [], Variables),
    variable_in(Variable, Variables).

goals_body([], true).
goals_body([Goal], Goal) :- !.
goals_body([Goal|Goals], (Goal, Body)) :-
    goals_body(Goals, Body).

assert_stored(Head, true) :- !,
    assertz(Head).
assert_stored(Head, Body) :-
    assertz((Head :- Body)).

% register_pred(+Name, +Arity, -StoredName, +Clause): the stored name of Name/Arity; the first
% clause records the predicate, with a warning when it redefines a builtin. Clause is written
% in the warning.
register_pred(Name, Arity, StoredName, _) :-
    db_fact(pred(Name, Arity, StoredName)), !.
register_pred(Name, Arity, StoredName, Clause) :-
    redefinition_warning(Name, Arity, Clause),
    atom_append('_', Name, StoredName),
    assert(pred(Name, Arity, StoredName)).

redefinition_warning(Name, Arity, Clause) :-
    known_builtin(Name, Arity), !,
    e_register(1, Number, Number),
    message(['WARNING !! ', Name/Arity, ' BuiltinReDefinition ReadLine = ', Number, ' ',
             Clause]).
redefinition_warning(_, _, _).

% db_fact(+Fact): Fact is in the lint's database. Whether the predicate has a clause is asked
% of its first clause: clause/3 would count the whole chain, for every lookup.
db_fact(Fact) :-
    functor(Fact, Name, Arity),
    clause(Name, Arity, 1, _),
    call(Fact).

% ---- directives ---------------------------------------------------------------------------

% process_directive(+Directive): the rules are tried in order; what none of them knows is
% reported and otherwise ignored. A variable is no command at all, and is passed over: the
% rules below would take it for a conjunction of variables without end.
process_directive(Directive) :-
    var(Directive), !.
process_directive((First, Rest)) :- !,
    process_directive(First),
    process_directive(Rest).
process_directive(Files) :-
    list(Files), !,
    include_files(Files).
% A bad operator or conversion is the user's business, not the lint's: errors are dropped.
process_directive(op(Priority, Type, Name)) :- !,
    errorset(op(Priority, Type, Name), _), !.
process_directive(char_conversion(From, To)) :- !,
    errorset(char_conversion(From, To), _), !.
process_directive(run:op(_, _, _)) :- !.
process_directive(kanji_mode(Old, New)) :- !,
    kanji_mode(Old, New).
process_directive(publicall) :- !,
    e_switch(4, _, on).
process_directive(invisibleall) :- !,
    e_switch(5, _, on).
process_directive(Declaration) :-
    functor(Declaration, Word, 1), !,
    arg(1, Declaration, Argument),
    process_declaration(Word, Argument).
process_directive(Directive) :-
    ignore_command(Directive).

ignore_command(Directive) :-
    message(['Ignore Command :: ', Directive]).

% include_files(+Files): each file is read and processed in place, with a clause count of its
% own; the count of the including file goes on after it.
include_files([]) :- !.
include_files([File|Files]) :- !,
    include_file(File),
    include_files(Files).
include_files(_).

include_file(File) :-
    open_source(File, Stream),
    e_register(1, Saved, 0),
    include_clauses(Stream),
    seen(Stream),
    e_register(1, _, Saved).

% A failure-driven loop, as the driver reads a module; include_term/1 succeeds at the end.
include_clauses(Stream) :-
    repeat,
    e_register(1, Previous, Previous + 1),
    Number is Previous + 1,
    read_clause(Term, Number, Stream),
    include_term(Term), !.

include_term(Term) :-
    var(Term), !,
    fail.
include_term(end_of_file) :- !.
include_term(Term) :-
    process_term(Term),
    fail.

% ---- declarations -------------------------------------------------------------------------

% process_declaration(+Word, +Argument): Word(Argument) as a directive.
process_declaration(_, []) :- !.
process_declaration(Word, Argument) :-
    var(Argument), !,
    ignore_declaration(Word, Argument).
process_declaration(Word, [Argument|Arguments]) :- !,
    process_declaration(Word, Argument),
    process_declaration(Word, Arguments).
process_declaration(Word, (Argument, Arguments)) :- !,
    process_declaration(Word, Argument),
    process_declaration(Word, Arguments).
process_declaration(mode, Template) :-
    predicate_head(Template), !,
    functor(Template, Name, Arity),
    retract_modes(Name, Arity),
    assert(mode(Template)).
process_declaration(extern, det:Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    set_fact(extern(Name, Arity, det)).
process_declaration(extern, c:Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    set_fact(extern(Name, Arity, c)).
process_declaration(extern, Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    set_fact(extern(Name, Arity, nondet)).
process_declaration(public, invisible:Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    set_fact(public(Name, Arity, invisible)).
process_declaration(public, Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    set_fact(public(Name, Arity, visible)).
process_declaration(bltin, Name/Arity) :-
    predicate_indicator(Name, Arity), !,
    declare_bltin(Name, Arity).
process_declaration(Word, Argument) :-
    ignore_declaration(Word, Argument).

ignore_declaration(Word, Argument) :-
    message(['Ignore Command :: ', Word, '(', Argument, ')']).

predicate_indicator(Name, Arity) :-
    atom(Name),
    integer(Arity).

% A later mode declaration of a predicate replaces the earlier one.
retract_modes(Name, Arity) :-
    functor(Template, Name, Arity),
    retract(mode(Template)),
    fail.
retract_modes(_, _).

% Only a known builtin can be declared bltin, and once.
declare_bltin(Name, Arity) :-
    known_builtin(Name, Arity),
    \+ db_fact(bltin(Name, Arity)), !,
    assert(bltin(Name, Arity)).
declare_bltin(_, _).

% set_fact(+Fact): Fact, a Kind(Name, Arity, Value) fact, is the only one of its kind for
% Name/Arity: the same fact is kept, any other value of Name/Arity replaced.
set_fact(Fact) :-
    db_fact(Fact), !.
set_fact(Fact) :-
    functor(Fact, Kind, 3),
    arg(1, Fact, Name),
    arg(2, Fact, Arity),
    retract_facts(Kind, Name, Arity),
    assert(Fact).

retract_facts(Kind, Name, Arity) :-
    Old =.. [Kind, Name, Arity, _],
    retract(Old),
    fail.
retract_facts(_, _, _).
