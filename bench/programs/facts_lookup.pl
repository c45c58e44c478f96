% One predicate of 10000 facts f(1, ...), ..., f(10000, ...), asserted, then the fact with the
% key 9999 looked up 10000 times by a recursive loop. Each lookup tries the clauses in turn
% up to the one that matches (no clause indexing) and leaves the last clause as its
% alternative, which the cut in find/2 removes.
% conrun: -g 8192 -l 4096 -h 4096
make(I, N) :- I > N, !.
make(I, N) :- V is I * 3, assertz(f(I, v(I, V))), I1 is I + 1, make(I1, N).

find(K, V) :- f(K, v(_, V)), !.

look(0, S, S) :- !.
look(N, S0, S) :- find(9999, V), S1 is S0 + V, N1 is N - 1, look(N1, S1, S).

main :- make(1, 10000), look(10000, 0, S), write(S), nl.
:- main.
:- halt(0).
