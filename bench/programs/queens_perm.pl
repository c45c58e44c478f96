% All solutions of N queens: generate each permutation, then test it.
sel(X, [X|T], T).
sel(X, [H|T], [H|R]) :- sel(X, T, R).
perm([], []).
perm(L, [H|T]) :- sel(H, L, R), perm(R, T).
safe([]).
safe([Q|Qs]) :- noattack(Q, Qs, 1), safe(Qs).
noattack(_, [], _).
noattack(Q, [Q1|Qs], D) :- Q =\= Q1 + D, Q =\= Q1 - D, D1 is D + 1, noattack(Q, Qs, D1).
count_sols :- perm([1,2,3,4,5,6,7,8,9], Qs), safe(Qs), retract(sols(N)), N1 is N + 1,
    assertz(sols(N1)), fail.
count_sols.
main :- assertz(sols(0)), count_sols, retract(sols(N)), write(N), nl.
:- main.
:- halt(0).
