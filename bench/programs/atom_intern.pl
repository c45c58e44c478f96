% New atoms, as a program meets them: a file of 50,000 facts f(a100001x), f(a100002x), ...,
% each with an atom of its own, is written and consulted; then 50,000 more atoms are made from
% codes by name/2 in a loop and kept in a list, and made again from the same codes (each found
% this time, not made): 100,000 new atoms in all. Prints the facts' count, the list's length,
% whether the second round gave the same atoms, and the sum of the names' lengths.
% conrun: -g 8192 -h 8192 -a 400
% gprolog: MAX_ATOM=400000 GLOBALSZ=1000000
write_facts(I, N) :- I > N, !.
write_facts(I, N) :-
    K is 100000 + I, name(K, D), append3([97|D], [120], C), name(A, C),
    write(f(A)), write('.'), nl, I1 is I + 1, write_facts(I1, N).
append3([], L, L) :- !.
append3([X|T], L, [X|R]) :- append3(T, L, R).
make(I, N, []) :- I > N, !.
make(I, N, [A|T]) :- K is 200000 + I, name(K, D), name(A, [119|D]), I1 is I + 1, make(I1, N, T).
same([], []) :- !.
same([A|T], [B|U]) :- A == B, same(T, U).
name_lengths([], S, S) :- !.
name_lengths([A|T], S0, S) :- name(A, C), len(C, 0, K), S1 is S0 + K, name_lengths(T, S1, S).
len([], N, N) :- !.
len([_|T], N0, N) :- N1 is N0 + 1, len(T, N1, N).
run(N) :-
    tell('atom_intern_facts.pl'), write_facts(1, N), told,
    consult('atom_intern_facts.pl'),
    bagof(X, f(X), Fs), len(Fs, 0, F),
    make(1, N, L1), make(1, N, L2), len(L1, 0, M),
    (same(L1, L2) -> Same = same ; Same = different),
    name_lengths(Fs, 0, S1), name_lengths(L1, S1, S),
    write(F), write(' '), write(M), write(' '), write(Same), write(' '), write(S), nl.
main :- run(50000).
:- main.
:- halt(0).
