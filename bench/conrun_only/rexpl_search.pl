% rexpl searches over a 100,000-code subject, every match enumerated by a fail-driven loop:
% a 5-code literal (one match per 100 codes) and [0-9]+ (runs of digits between letters). The
% matches are counted once, outside the timed rounds.
% conrun only: no peer system has this pattern language. Prints subject codes per second.
% conrun: -g 2048

text(0, _, []) :- !.
text(N, K, [C|T]) :- K1 is (K + 1) mod 100, code(K, C), N1 is N - 1, text(N1, K1, T).

code(K, 104) :- K < 5, !.
code(K, C) :- K mod 7 < 3, !, C is 48 + K mod 10.
code(K, C) :- C is 97 + K mod 26.

count(S, P, N) :- assertz(hits(0)),
   (rexpl_search(S, P, _, _, _, _), retract(hits(H)), H1 is H + 1, assertz(hits(H1)), fail ; true),
   retract(hits(N)).

rounds(0, _, _) :- !.
rounds(R, S, P) :- (rexpl_search(S, P, _, _, _, _), fail ; true), R1 is R - 1, rounds(R1, S, P).

measure(Name, Pattern, Rounds) :-
   text(100000, 0, S), pattern_compile(Pattern, P), count(S, P, N),
   T0 is cputime, rounds(Rounds, S, P), T1 is cputime,
   Rate is 100000 * Rounds / (T1 - T0 + 0.001),
   write(Name), write(': '), write(N), write(' matches, '), write(Rate), write(' codes/s'), nl.

:- measure(literal, 'hhhhh', 20).
:- measure(digits, '[0-9]+', 20).
:- halt.
