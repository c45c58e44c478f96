% All solutions of N queens, each queen placed only where no earlier one attacks it.
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
range(N, N, [N]) :- !.
range(I, N, [I|T]) :- I1 is I + 1, range(I1, N, T).
place([], Qs, Qs).
place(Unplaced, Safe, Qs) :- sel(Q, Unplaced, R), noattack(Q, Safe, 1), place(R, [Q|Safe], Qs).
noattack(_, [], _).
noattack(Q, [Q1|Qs], D) :- Q =\= Q1 + D, Q =\= Q1 - D, D1 is D + 1, noattack(Q, Qs, D1).
count_sols(N) :- range(1, N, L), place(L, [], _), retract(sols(C)), C1 is C + 1,
    assertz(sols(C1)), fail.
count_sols(_).
main :- assertz(sols(0)), count_sols(11), retract(sols(N)), write(N), nl.
:- main.
:- halt(0).
