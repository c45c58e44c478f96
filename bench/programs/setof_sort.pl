% setof/3 of 100,000 pseudo-random integers with duplicates, then of a sorted and of a
% reversed 100,000-element list; each set is printed as its length and a checksum.
% The generator's intermediate values stay below 2^31, so every system makes the same numbers.
% conrun: -g 2048 -l 4096 -h 2048
% gprolog: GLOBALSZ=1000000
rand_list(0, _, []) :- !.
rand_list(N, X, [V|T]) :-
    X1 is (X * 2053 + 13849) mod 1000003, V is X1 mod 50000,
    N1 is N - 1, rand_list(N1, X1, T).
up(I, N, []) :- I > N, !.
up(I, N, [I|T]) :- I1 is I + 1, up(I1, N, T).
rev([], R, R).
rev([X|T], A, R) :- rev(T, [X|A], R).
mem(X, [X|_]).
mem(X, [_|T]) :- mem(X, T).
len([], N, N).
len([_|T], N0, N) :- N1 is N0 + 1, len(T, N1, N).
checksum([], S, S).
checksum([X|T], S0, S) :- S1 is (S0 * 31 + X) mod 1000003, checksum(T, S1, S).
report(S) :- len(S, 0, N), checksum(S, 0, C), write(N), write(' '), write(C), nl.
main :-
    rand_list(100000, 1, R), setof(X, mem(X, R), S1), report(S1),
    up(1, 100000, U), setof(Y, mem(Y, U), S2), report(S2),
    rev(U, [], D), setof(Z, mem(Z, D), S3), report(S3).
:- main.
:- halt(0).
