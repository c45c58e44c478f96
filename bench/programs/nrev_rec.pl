% Naive reverse of a 30-element list, repeated by recursion (no failure-driven loop: what a
% run leaves behind is reclaimed only if the system frees it without backtracking).
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
range(N, N, [N]) :- !.
range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).
loop(0, _, R, R).
loop(N, L, _, R) :- N > 0, nrev(L, R1), N1 is N - 1, loop(N1, L, R1, R).
main :- range(1, 30, L), loop(60000, L, [], R), write(R), nl.
:- main.
:- halt(0).
