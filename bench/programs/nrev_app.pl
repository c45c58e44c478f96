% Naive reverse of 30 elements as the literature writes it, app([], L, L) first.
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).
list30([1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,
        21,22,23,24,25,26,27,28,29,30]).
% The benchmark driver's loop: each run under \+ \+.
loop(N) :- N > 0, list30(L), \+ \+ nrev(L, _), N1 is N - 1, loop(N1).
loop(0).
main :- loop(40000), list30(L), nrev(L, R), write(R), nl.
:- main.
:- halt(0).
