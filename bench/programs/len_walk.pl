% A length with an accumulator first and the list second, as users write one, walking fresh
% lists of 100,000 elements fifty times.
len(N, [], N).
len(N0, [_|T], N) :- N1 is N0 + 1, len(N1, T, N).
numbers(0, []) :- !.
numbers(N, [N|T]) :- N1 is N - 1, numbers(N1, T).
loop(0, S, S).
loop(K, S0, S) :- K > 0, numbers(100000, L), len(0, L, N), S1 is S0 + N, K1 is K - 1,
   loop(K1, S1, S).
main :- loop(50, 0, S), write(S), nl.
:- main.
:- halt(0).
