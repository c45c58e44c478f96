% Two lists of a million integers built apart, then compared as users compare terms: a
% unification (the first one made), then twenty unifications, ten == and five compare/3,
% each undone before the next.
% conrun: -g 8192 -l 4096 -h 4096
% gprolog: GLOBALSZ=1000000
numbers(0, L, L) :- !.
numbers(N, T, L) :- M is N - 1, numbers(M, [N|T], L).
order_name(<, less).
order_name(=, equal).
order_name(>, greater).
rounds(0, _) :- !.
rounds(N, G) :- \+ \+ call(G), M is N - 1, rounds(M, G).
main :-
    numbers(1000000, [], A), numbers(1000000, [], B),
    A = B, rounds(20, A = B), rounds(10, A == B), rounds(5, compare(_, A, B)),
    compare(O, A, B), order_name(O, W), A = [X|_], write(W), write(' '), write(X), nl.
:- main.
:- halt(0).
