% Which error an expression with two faulty operands raises: is/2 takes the right operand of
% each operator before the left one, so 1/0 + a is error 26 (a is no number) and a + 1/0 is
% error 22; a comparison takes the left one first. Compiled clauses meet the same error first,
% whether the operands are written in the clause (leaves, subexpressions, constants) or
% arrive bound at run time, and whether the expression is compiled inline or left to is/2.
l1(+, X) :- X is 1 / 0 + a.
l1(-, X) :- X is 1 / 0 - a.
l1(*, X) :- X is 1 / 0 * a.
l1(/, X) :- X is 1 / 0 / a.
l1(mod, X) :- X is (1 / 0) mod a.
l1(^, X) :- X is (1 / 0) ^ a.
l1(/\, X) :- X is (1 / 0) /\ a.
l1(<<, X) :- X is (1 / 0) << a.
r1(+, X) :- X is a + 1 / 0.
r1(-, X) :- X is a - 1 / 0.
r1(*, X) :- X is a * (1 / 0).
r1(/, X) :- X is a / (1 / 0).
r1(mod, X) :- X is a mod (1 / 0).
r1(^, X) :- X is a ^ (1 / 0).
r1(/\, X) :- X is a /\ 1 / 0.
r1(<<, X) :- X is a << (1 / 0).
% A bound variable against a constant atom.
l2(+, X, Y) :- X is Y + a.
l2(-, X, Y) :- X is Y - a.
l2(*, X, Y) :- X is Y * a.
l2(/, X, Y) :- X is Y / a.
l2(mod, X, Y) :- X is Y mod a.
r2(+, X, Y) :- X is a + Y.
r2(-, X, Y) :- X is a - Y.
r2(*, X, Y) :- X is a * Y.
r2(/, X, Y) :- X is a / Y.
r2(mod, X, Y) :- X is a mod Y.
% Two bound variables; a subexpression on either side; an integer or a float beside them.
v(+, X, Y, Z) :- X is Y + Z.
v(-, X, Y, Z) :- X is Y - Z.
v(*, X, Y, Z) :- X is Y * Z.
v(/, X, Y, Z) :- X is Y / Z.
v(mod, X, Y, Z) :- X is Y mod Z.
vl(+, X, Y, Z) :- X is Y * 2 + Z.
vl(-, X, Y, Z) :- X is Y * 2 - Z.
vl(*, X, Y, Z) :- X is (Y - 1) * Z.
vl(/, X, Y, Z) :- X is 6 / Y / Z.
vr(+, X, Y, Z) :- X is Y + (Z - 1).
vr(-, X, Y, Z) :- X is Y - 6 / Z.
vr(*, X, Y, Z) :- X is Y * (Z + 2).
vr(/, X, Y, Z) :- X is Y / (1 - Z).
vn(+, X, Y, Z) :- X is (Y + 2.5) + (3 - Z).
vn(-, X, Y, Z) :- X is (Y * 1) - (2 * Z) - 1.
vn(*, X, Y, Z) :- X is (2 * Y) * (Z * 1.5).
vn(/, X, Y, Z) :- X is (1 / Y) / (Z / 2) / 3.
% Comparisons: the left operand first.
c(=:=, Y, Z) :- Y =:= Z.
c(=\=, Y, Z) :- Y =\= Z.
c(<, Y, Z) :- Y < Z.
c(>, Y, Z) :- Y > Z.
c(=<, Y, Z) :- Y =< Z.
c(>=, Y, Z) :- Y >= Z.
cl(=:=, Z) :- 1 / 0 =:= Z + 1.
cl(<, Z) :- 1 / 0 < Z + 1.
cl(>=, Z) :- 1 / 0 >= Z + 1.
cr(=\=, Y) :- Y - 1 =\= a.
cr(>, Y) :- Y - 1 > a.
cr(=<, Y) :- Y - 1 =< a.
% Each shape with each operator, on one line: the operator, the status and a value computed.
each(_, _, []).
each(P, Args, [Op|Ops]) :-
    G =.. [P, Op|Args], errorset(G, S), write(Op = S), write(' '), each(P, Args, Ops).
% An expression's shape: its result, a fresh variable for each operator, comes first.
ex(P, Args, Ops) :- write(P), write(Args), write(': '), values(P, Args, Ops), nl.
values(_, _, []).
values(P, Args, [Op|Ops]) :-
    G =.. [P, Op, X|Args], errorset(G, S), write(Op = S),
    (S == succ -> write(' '), write(X) ; true), write(' '), values(P, Args, Ops).
cmp(P, Args, Ops) :- write(P), write(Args), write(': '), each(P, Args, Ops), nl.
%? ex(l1, [], [+, -, *, /, mod, ^, /\, <<]), ex(r1, [], [+, -, *, /, mod, ^, /\, <<])
%? ex(l2, [1 / 0], [+, -, *, /, mod]), ex(r2, [1 / 0], [+, -, *, /, mod])
%? ex(l2, [_], [+, -, *, /, mod]), ex(l2, [1 / 0.0], [+, -, *, /, mod])
%? ex(v, [1 / 0, a], [+, -, *, /, mod]), ex(v, [a, 1 / 0], [+, -, *, /, mod])
%? ex(v, [1 / 0, _], [+, -, *, /, mod]), ex(v, [_, 1 / 0], [+, -, *, /, mod])
%? ex(v, [1 / 0, 2], [+, -, *, /, mod]), ex(v, [1 / 0, 2.5], [+, -, *, /, mod])
%? ex(vl, [0, a], [+, -, *, /]), ex(vl, [a, 1 / 0], [+, -, *, /])
%? ex(vr, [1 / 0, a], [+, -, *, /]), ex(vr, [a, 0], [+, -, *, /]), ex(vr, [1 / 0, 1], [+, -, *, /])
%? ex(vn, [a, 1 / 0], [+, -, *, /]), ex(vn, [1 / 0, a], [+, -, *, /]), ex(vn, [0, foo], [+, -, *, /])
%? ex(vn, [2, 4], [+, -, *, /]), ex(vn, [2.5, -3], [+, -, *, /]), ex(v, [7, 2.0], [+, -, *, /])
%? cmp(c, [1 / 0, a], [=:=, =\=, <, >, =<, >=]), cmp(c, [a, 1 / 0], [=:=, =\=, <, >, =<, >=])
%? cmp(c, [_, 1 / 0], [=:=, =\=, <, >, =<, >=]), cmp(c, [2, 1.5], [=:=, =\=, <, >, =<, >=])
%? cmp(cl, [a], [=:=, <, >=]), cmp(cr, [1 / 0], [=\=, >, =<]), cmp(cr, [foo], [=\=, >, =<])
