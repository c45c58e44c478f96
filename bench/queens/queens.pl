% The N-queens pair's program in one process, for the systems qsplit | qsolve is measured
% against: the list [1,...,N] read from standard input, each column split off as the first
% queen (qsplit's select_one), and every placement that completes it written as qsolve writes
% it, the last queen first. Same predicates, same order, same output.
main :-
    read(L),
    (   select_one(L, X, Rest), queens(Rest, [X], S), write(S), nl, fail
    ;   true
    ).

select_one([X|T], X, T).
select_one([H|T], X, [H|R]) :- select_one(T, X, R).

queens([], P, P).
queens(U, P, S) :- select_one(U, Q, Rest), safe(Q, Q, P), queens(Rest, [Q|P], S).

safe(_, _, []).
safe(Up, Down, [H|T]) :-
    Up1 is Up + 1, Up1 \== H, Down1 is Down - 1, Down1 \== H, safe(Up1, Down1, T).
