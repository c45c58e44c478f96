% Takeuchi's function as the literature writes it: both clauses guarded, no cut. A call
% that passes the first guard keeps the second clause as an alternative until the loop's
% \+ \+ drops it.
tak(X, Y, Z, A) :- X =< Y, Z = A.
tak(X, Y, Z, A) :- X > Y,
    X1 is X - 1, Y1 is Y - 1, Z1 is Z - 1,
    tak(X1, Y, Z, A1), tak(Y1, Z, X, A2), tak(Z1, X, Y, A3),
    tak(A1, A2, A3, A).
% The benchmark driver's loop: each run under \+ \+, so its bindings and choice points go.
loop(N) :- N > 0, \+ \+ tak(18, 12, 6, _), N1 is N - 1, loop(N1).
loop(0).
main :- loop(40), tak(18, 12, 6, A), write(A), nl.
:- main.
:- halt(0).
