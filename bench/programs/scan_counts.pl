% A scanner over a text of codes written the way users write one: the running counts first,
% the input second, one clause for the end, one for a blank and one for any other code.
text(0, []) :- !.
text(N, [C|Cs]) :- (N mod 6 =:= 0 -> C = 32 ; C is 97 + N mod 26), N1 is N - 1, text(N1, Cs).
scan(C, [], C).
scan(C0, [32|Cs], C) :- !, blank(C0, C1), scan(C1, Cs, C).
scan(C0, [_|Cs], C) :- letter(C0, C1), scan(C1, Cs, C).
blank(c(W, B), c(W, B1)) :- B1 is B + 1.
letter(c(W, B), c(W1, B)) :- W1 is W + 1.
loop(0, _, R, R).
loop(K, T, _, R) :- K > 0, scan(c(0, 0), T, R1), K1 is K - 1, loop(K1, T, R1, R).
main :- text(50000, T), loop(80, T, none, R), write(R), nl.
:- main.
:- halt(0).
