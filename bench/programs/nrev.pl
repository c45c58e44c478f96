% Naive reverse of a 30-element list, repeated.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
range(N, N, [N]) :- !.
range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).
work(R) :- range(1, 30, L), nrev(L, R).
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(100, 200), work(R), write(R), nl.
:- main.
:- halt(0).
