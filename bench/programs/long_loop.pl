% Thirty rounds of building a 100000-element list and walking it, as a recursive loop rather
% than a failure-driven one: what a round leaves behind is garbage that only the collector
% reclaims, and the bindings it made can never be undone. The cuts decide each clause, as a
% system without clause indexing needs.
% conrun: -g 8192
% gprolog: GLOBALSZ=2000000
mk(0, []) :- !.
mk(N, [N|T]) :- N1 is N - 1, mk(N1, T).
walk([], S, S) :- !.
walk([_|T], A, S) :- A1 is A + 1, walk(T, A1, S).
rounds(0, S, S) :- !.
rounds(K, A, S) :- mk(100000, L), walk(L, 0, T), A1 is A + T, K1 is K - 1, rounds(K1, A1, S).
main :- rounds(30, 0, S), write(S), nl.
:- main.
:- halt(0).
