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
