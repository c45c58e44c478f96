% Terms that share their parts: dag(24, T) has 25 distinct nodes and a tree of 2^25 - 1. Two
% made apart are unified, compared by == and by compare/3, and a third that differs at its
% last leaf is compared with the first.
dag(0, leaf) :- !.
dag(N, f(T, T)) :- M is N - 1, dag(M, T).
dag_last(0, last) :- !.
dag_last(N, f(T, U)) :- M is N - 1, dag(M, T), dag_last(M, U).
order_name(<, less).
order_name(=, equal).
order_name(>, greater).
main :-
    dag(24, A), dag(24, B), A = B, A == B, compare(O1, A, B), order_name(O1, W1),
    dag_last(24, C), compare(O2, A, C), order_name(O2, W2), ( A = C -> R = same ; R = differ ),
    write(W1), write(' '), write(W2), write(' '), write(R), nl.
:- main.
:- halt(0).
