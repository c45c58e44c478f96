% Symbolic differentiation of four classic expressions, repeated.
d(U+V, X, DU+DV) :- !, d(U, X, DU), d(V, X, DV).
d(U-V, X, DU-DV) :- !, d(U, X, DU), d(V, X, DV).
d(U*V, X, DU*V+U*DV) :- !, d(U, X, DU), d(V, X, DV).
d(U/V, X, (DU*V-U*DV)/(^(V,2))) :- !, d(U, X, DU), d(V, X, DV).
d(^(U,N), X, DU*N*(^(U,N1))) :- !, integer(N), N1 is N - 1, d(U, X, DU).
d(-(U), X, -(DU)) :- !, d(U, X, DU).
d(exp(U), X, exp(U)*DU) :- !, d(U, X, DU).
d(log(U), X, DU/U) :- !, d(U, X, DU).
d(X, X, 1) :- !.
d(_, _, 0).
ops8(E) :- d((x+1)*((^(x,2)+2)*(^(x,3)+3)), x, E).
divide10(E) :- d(((((((((x/x)/x)/x)/x)/x)/x)/x)/x)/x, x, E).
log10(E) :- d(log(log(log(log(log(log(log(log(log(log(x)))))))))), x, E).
times10(E) :- d(((((((((x*x)*x)*x)*x)*x)*x)*x)*x)*x, x, E).
size(T, 1) :- atomic(T), !.
size(T, S) :- T =.. [_|As], sizes(As, 1, S).
sizes([], S, S) :- !.
sizes([A|As], S0, S) :- size(A, SA), S1 is S0 + SA, sizes(As, S1, S).
work(S) :- ops8(E1), divide10(E2), log10(E3), times10(E4),
    size(f(E1, E2, E3, E4), S).
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(30, 100), work(S), write(S), nl.
:- main.
:- halt(0).
