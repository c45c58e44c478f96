% Atoms, terms, comparison and type tests called from compiled clauses.
t1(N, L) :- atom(abc), atom_append(ab, cd, A), atom(A, N), name(A, L).
t2(F, A, L) :- T = f(x, y), functor(T, F, A), arg(2, T, Y), T =.. L, write(Y), nl.
t3(O) :- compare(O, 1, 2.0), 1 @< a, f(a) == f(a), f(_) \== f(_).
t4 :- X = "text", write(X), nl, writeq('A b'), nl, display(f(a, [1])), nl.
t5 :- integer(3), \+ integer(a), atomic(a), var(_), nonvar(a), number(1.5), list([a]).
t6(L) :- length([a,b,c], L).
t7 :- term_atom(f(_, 'a b'), A), atom(A).
t8(P, T) :- current_op(P, T, mod).
h(f(X, g(Y, X)), [X, Y|T], T).
ga(N, T, A, R) :- arg(N, T, A), R = done.
gf(T, F, N, R) :- functor(T, F, N), R = done.
sz(T, 1) :- atomic(T), !.
sz(T, S) :- functor(T, _, N), sz(N, T, 1, S).
sz(0, _, S, S) :- !.
sz(N, T, S0, S) :- arg(N, T, A), sz(A, SA), S1 is S0 + SA, N1 is N - 1, sz(N1, T, S1, S).
big(-2147483648, 2147483647, 65535, 65536, 2.5, "ab", 'hello world').
%? t1(N, L), write(N-L), nl
%? t2(F, A, L), write(F/A-L), nl
%? t3(O), write(O), nl
%? t4
%? t5, write(yes), nl
%? t6(L), write(L), nl
%? t7, write(yes), nl
%? t8(P, T), write(P-T), nl
%? h(A, B, C), A = f(1, g(2, 1)), C = [], write(A-B-C), nl
%? h(f(1, g(2, 1)), L, []), write(L), nl
%? big(A, B, C, D, E, F, G), writeq([A, B, C, D, E, F, G]), nl
%? ga(1, f(a, b), A, R), write(A-R), nl
%? ga(2, f(a, B), c, _), write(B), nl
%? ga(2, f(a, g(X)), g(1), _), write(X), nl
%? (ga(0, f(a), _, _) -> write(yes) ; write(no)), nl
%? (ga(3, f(a, b), _, _) -> write(yes) ; write(no)), nl
%? (ga(-1, f(a, b), _, _) -> write(yes) ; write(no)), nl
%? (ga(1, f(a, b), b, _) -> write(yes) ; write(no)), nl
%? ga(1, [x|y], A, _), ga(2, [x|y], B, _), write(A-B), nl
%? errorset(ga(a, f(a), _, _), S), write(S), nl
%? errorset(ga(1, abc, _, _), S), write(S), nl
%? errorset(ga(_, f(a), _, _), S), write(S), nl
%? gf(f(a, b), F, N, R), write(F/N-R), nl
%? (gf(f(a, b), g, _, _) -> write(yes) ; write(no)), nl
%? (gf(f(a, b), f, 3, _) -> write(yes) ; write(no)), nl
%? (gf(f(a, b), f, 2, _) -> write(yes) ; write(no)), nl
%? gf(abc, F, N, _), gf(7, G, M, _), write(F/N-G/M), nl
%? gf([a], F, N, _), write(F/N), nl
%? gf(T, g, 2, _), functor(T, F, N), write(F/N), nl
%? errorset(gf(_, _, 2, _), S), write(S), nl
%? sz(f(1, g(2, h(3)), [4, 5]), S), write(S), nl
