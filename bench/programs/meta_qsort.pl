% A meta-interpreter running quicksort of the classic 50-element list: the interpreted
% program is a table of clauses, its guards are the interpreter's builtins.
interpret(true) :- !.
interpret((A, B)) :- !, interpret(A), interpret(B).
interpret(G) :- builtin(G), !, call(G).
interpret(G) :- program(G, Body), interpret(Body).
builtin(_ =< _).
builtin(_ > _).
program(qsort([X|L], R, R0),
        (partition(L, X, L1, L2), qsort(L2, R1, R0), qsort(L1, R, [X|R1]))).
program(qsort([], R, R), true).
program(partition([X|L], Y, [X|L1], L2), (X =< Y, partition(L, Y, L1, L2))).
program(partition([X|L], Y, L1, [X|L2]), (X > Y, partition(L, Y, L1, L2))).
program(partition([], _, [], []), true).
data([27,74,17,33,94,18,46,83,65, 2,32,53,28,85,99,47,28,82, 6,11,
      55,29,39,81,90,37,10, 0,66,51, 7,21,85,27,31,63,75, 4,95,99,
      11,28,61,74,18,92,40,53,59, 8]).
% The benchmark driver's loop: each run under \+ \+.
loop(N) :- N > 0, data(L), \+ \+ interpret(qsort(L, _, [])), N1 is N - 1, loop(N1).
loop(0).
main :- loop(3000), data(L), interpret(qsort(L, R, [])), write(R), nl.
:- main.
:- halt(0).
