% Quicksort of the classic 50-element list, repeated by recursion (no failure-driven loop:
% what a run leaves behind is reclaimed only if the system frees it without backtracking).
qsort([], R, R).
qsort([X|L], R, R0) :- part(L, X, L1, L2), qsort(L2, R1, R0), qsort(L1, R, [X|R1]).
part([], _, [], []).
part([X|L], Y, [X|L1], L2) :- X =< Y, !, part(L, Y, L1, L2).
part([X|L], Y, L1, [X|L2]) :- part(L, Y, L1, L2).
data([27,74,17,33,94,18,46,83,65, 2,32,53,28,85,99,47,28,82, 6,11,
      55,29,39,81,90,37,10, 0,66,51, 7,21,85,27,31,63,75, 4,95,99,
      11,28,61,74,18,92,40,53,59, 8]).
loop(0, R, R).
loop(N, _, R) :- N > 0, data(L), qsort(L, R1, []), N1 is N - 1, loop(N1, R1, R).
main :- loop(30000, [], R), write(R), nl.
:- main.
:- halt(0).
