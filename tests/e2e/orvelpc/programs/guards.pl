% Clauses whose first goals are arithmetic comparisons: where every later clause's comparison
% contradicts an earlier one's, compiled code commits to the earlier clause once its comparison
% holds; everywhere else the later clauses stay alternatives. Every solution is the same.
sign(X, negative) :- X < 0.
sign(X, zero) :- X =:= 0.
sign(X, positive) :- 0 < X.
%? sign(-3, S), write(S), nl, fail ; true
%? sign(0, S), write(S), nl, fail ; true
%? sign(2.5, S), write(S), nl, fail ; true
%? sign(0.0, S), write(S), nl, fail ; true
% Comparisons that overlap: both clauses hold at X = Y.
order(X, Y, first) :- X =< Y.
order(X, Y, second) :- X >= Y.
%? order(1, 1, W), write(W), nl, fail ; true
%? order(1, 2, W), write(W), nl, fail ; true
%? order(2, 1, W), write(W), nl, fail ; true
% Expressions of the arguments, operands swapped, and a later head that is no variable.
big(P, N, yes) :- P * P > N.
big(P, N, no) :- N >= P * P.
%? big(3, 9, B), write(B), nl, fail ; true
%? big(4, 9, B), write(B), nl, fail ; true
pick(X, Y, a) :- X - 1 =\= Y.
pick(X, 3, b) :- X - 1 =:= 3.
pick(X, Y, c) :- Y =:= X - 1.
nonzero(X, yes) :- X =/= 0.
nonzero(X, no) :- X =:= 0.
%? nonzero(3, W), write(W), nl, fail ; true
%? nonzero(0, W), write(W), nl, fail ; true
%? pick(4, 3, W), write(W), nl, fail ; true
%? pick(5, 3, W), write(W), nl, fail ; true
% A head that binds (X twice; a constant): no commit, the later clause still runs.
same(X, X, eq) :- X > 0.
same(X, Y, other) :- X =< 0, Y =< 0.
%? same(1, 1, W), write(W), nl, fail ; true
%? same(0, 0, W), write(W), nl, fail ; true
%? st(same(_, _, _))
% Different operands, a goal that is not a comparison: no commit.
near(X, Y, Z, one) :- X < Y.
near(X, Y, Z, two) :- X >= Z.
near(X, Y, Z, three) :- integer(X), X >= Y.
%? near(1, 2, 0, W), write(W), nl, fail ; true
% Unbound operands raise as they did.
st(G) :- errorset(G, S), write(S), nl.
%? st(sign(_, _))
%? st(tak(_, 1, 2, _))
%? st(order(a, 1, _))
% Takeuchi's function with both clauses guarded and no cut, as the literature writes it.
tak(X, Y, Z, A) :- X =< Y, Z = A.
tak(X, Y, Z, A) :- X > Y,
    X1 is X - 1, Y1 is Y - 1, Z1 is Z - 1,
    tak(X1, Y, Z, A1), tak(Y1, Z, X, A2), tak(Z1, X, Y, A3),
    tak(A1, A2, A3, A).
%? tak(12, 8, 4, A), write(A), nl, fail ; true
% The same guards inside a disjunction.
classify(X, W) :- ( X > 10, W = large ; X =< 10, W = small ).
%? classify(11, W), write(W), nl, fail ; true
%? classify(10, W), write(W), nl, fail ; true
