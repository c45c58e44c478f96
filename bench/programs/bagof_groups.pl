% bagof/3 of 100,000 solutions in 100 witness groups (the key is the value mod 100); each
% group gives a checksum of its key, its length and its values in solution order, and the
% groups' checksums are summed, so the order of the groups does not matter.
% conrun: -g 2048 -l 4096 -h 2048
% gprolog: GLOBALSZ=1000000
rand_list(0, _, []) :- !.
rand_list(N, X, [V|T]) :-
    X1 is (X * 2053 + 13849) mod 1000003, V is X1 mod 50000,
    N1 is N - 1, rand_list(N1, X1, T).
mem(X, [X|_]).
mem(X, [_|T]) :- mem(X, T).
keyed(R, K, V) :- mem(V, R), K is V mod 100.
len([], N, N).
len([_|T], N0, N) :- N1 is N0 + 1, len(T, N1, N).
checksum([], S, S).
checksum([X|T], S0, S) :- S1 is (S0 * 31 + X) mod 1000003, checksum(T, S1, S).
group_sum(R, G) :-
    bagof(V, keyed(R, K, V), B), len(B, 0, N), checksum(B, 0, C),
    G is (K * 7 + N + C) mod 1000003.
sum([], S, S).
sum([X|T], S0, S) :- S1 is (S0 + X) mod 1000003, sum(T, S1, S).
main :-
    rand_list(100000, 1, R), bagof(G, group_sum(R, G), Gs),
    len(Gs, 0, N), sum(Gs, 0, S), write(N), write(' '), write(S), nl.
:- main.
:- halt(0).
