% Build a long list, then walk it: sum, copy by appending, and compare; repeated.
build(0, L, L) :- !.
build(N, L0, L) :- N1 is N - 1, build(N1, [N|L0], L).
sum([], S, S).
sum([X|Xs], S0, S) :- S1 is S0 + X, sum(Xs, S1, S).
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
len([], N, N).
len([_|T], N0, N) :- N1 is N0 + 1, len(T, N1, N).
round(S) :- build(30000, [], L), app(L, [0], L2), sum(L2, 0, S1), len(L2, 0, N),
    S is S1 + N.
work(S) :- round(S).
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(5, 8), work(S), write(S), nl.
:- main.
:- halt(0).
