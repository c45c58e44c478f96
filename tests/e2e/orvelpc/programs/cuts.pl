% What a cut cuts, in every place the interpreter's cut table names.
q(1). q(2). q(3).
r(X) :- write(r(X)), nl, fail.
% A goal of the body: the clause's other clauses and the alternatives before it.
c1(X) :- q(X), !, r(X).
c1(9).
% After the first goal of a parenthesised conjunction: that conjunction only.
c2(X) :- (q(X), !), r(X).
c2(9).
% In the first branch of a disjunction: the disjunction (its second branch too).
c3 :- (true ; write(x)), !, fail.
c3 :- write(c3_second), nl.
c4(X) :- (q(X), X > 1, ! ; X = 7).
% In a then-branch: the builtin !/0, nothing.
c5 :- (q(_) -> ! ; true), fail.
c5 :- write(c5_second), nl.
% The argument of call/1 and of \+, and a conjunction run as a goal of its own.
c6(X) :- call((q(X), !)).
c6(9).
c7(X) :- \+ \+ (q(X), !), q(X).
c8(X) :- q(X), call(!), X > 1.
% A cut after several calls, a cut first, cuts in turn.
c9(X, Y) :- q(X), q(Y), !, X < Y.
c9(0, 0).
c10(X) :- !, q(X).
c10(9).
c11(X, Y) :- q(X), !, q(Y), Y > 1, !.
c11(9, 9).
% A variable bound to ! is called, and cuts nothing.
c12(X) :- C = !, q(X), C.
c12(9).
all(G) :- G, write(G), nl, fail.
all(_).
%? all(c1(_))
%? all(c2(_))
%? c3
%? all(c4(_))
%? c5
%? all(c6(_))
%? all(c7(_))
%? all(c8(_))
%? all(c9(_, _))
%? all(c10(_))
%? all(c11(_, _))
%? all(c12(_))
