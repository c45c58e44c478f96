% Symbolic differentiation of deep expressions: the classic times10, divide10, log10 and
% ops8, and chains of products, quotients and logarithms forty deep built by recursion.
% The derivatives are built, measured and thrown away by a recursive loop, as a user writes it.
% conrun: -g 8192 -l 4096 -h 4096
% gprolog: GLOBALSZ=1000000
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

times_chain(0, x) :- !.
times_chain(N, E*x) :- N1 is N - 1, times_chain(N1, E).
divide_chain(0, x) :- !.
divide_chain(N, E/x) :- N1 is N - 1, divide_chain(N1, E).
log_chain(0, x) :- !.
log_chain(N, log(E)) :- N1 is N - 1, log_chain(N1, E).

size(T, 1) :- atomic(T), !.
size(T, S) :- functor(T, _, N), size_args(N, T, 1, S).
size_args(0, _, S, S) :- !.
size_args(N, T, S0, S) :- arg(N, T, A), size(A, SA), S1 is S0 + SA, N1 is N - 1,
    size_args(N1, T, S1, S).

classic(S) :- ops8(E1), divide10(E2), log10(E3), times10(E4),
    size(f(E1, E2, E3, E4), S).
deep(T, D, L, S) :- d(T, x, E1), d(D, x, E2), d(L, x, E3), size(f(E1, E2, E3), S).

loop(0, _, _, _, S, S) :- !.
loop(N, T, D, L, _, S) :-
    classic(S1), deep(T, D, L, S2), S3 is S1 + S2,
    N1 is N - 1, loop(N1, T, D, L, S3, S).

main :- times_chain(40, T), divide_chain(40, D), log_chain(40, L),
    loop(300, T, D, L, 0, S), write(S), nl.
:- main.
:- halt(0).
