% Primes below N by the sieve of Eratosthenes on lists.
range(N, N, [N]) :- !.
range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).
sieve([], []).
sieve([P|Xs], [P|Ps]) :- remove(Xs, P, Ys), sieve(Ys, Ps).
remove([], _, []) :- !.
remove([X|Xs], P, Ys) :- X mod P =:= 0, !, remove(Xs, P, Ys).
remove([X|Xs], P, [X|Ys]) :- remove(Xs, P, Ys).
count_list([], N, N).
count_list([_|T], N0, N) :- N1 is N0 + 1, count_list(T, N1, N).
last_of([X], X) :- !.
last_of([_|T], X) :- last_of(T, X).
work(N-X) :- range(2, 8000, L), sieve(L, Ps), count_list(Ps, 0, N), last_of(Ps, X).
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(2, 3), work(N-X), write(N), nl, write(X), nl.
:- main.
:- halt(0).
