% Streams and character input and output from compiled clauses: a file written, then read
% back term by term and character by character.
out :- tell('data.txt'), write(f(x, "s")), write('.'), nl, writeq('q w'), write('.'), nl, told.
back(L) :- see('data.txt'), read(A), read(B), read(C), seen, L = [A, B, C].
chars(N) :- see('data.txt'), count(0, N), seen.
count(N0, N) :- get0(C), (C =:= 26 -> N = N0 ; N1 is N0 + 1, count(N1, N)).
%? out, back(L), writeq(L), nl
%? chars(N), write(N), nl
%? put(65), tab(2), put(66), nl
