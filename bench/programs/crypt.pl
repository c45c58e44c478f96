% SEND + MORE = MONEY by choosing distinct digits column by column, repeated.
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
col(A, B, Cin, S, Cout) :- T is A + B + Cin, carry(T, S, Cout).
carry(T, S, 1) :- T >= 10, !, S is T - 10.
carry(T, T, 0).
solve([S,E,N,D,M,O,R,Y]) :-
    sel(D, [0,1,2,3,4,5,6,7,8,9], D1), sel(E, D1, D2), col(D, E, 0, Y, C1),
    sel(Y, D2, D3), sel(N, D3, D4), sel(R, D4, D5), col(N, R, C1, E, C2),
    sel(O, D5, D6), col(E, O, C2, N, C3),
    sel(S, D6, D7), S > 0, sel(M, D7, _), M > 0, col(S, M, C3, O, M).
work(L) :- solve(L), !.
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(10, 30), work(L), write(L), nl.
:- main.
:- halt(0).
