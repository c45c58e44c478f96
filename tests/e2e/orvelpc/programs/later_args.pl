% Switches on a later argument: the first argument keys no clause, so the leftmost argument
% whose keys tell clauses apart decides; with none, every clause is tried in order.
remove(_, [], []).
remove(P, [I|Is], Nis) :- 0 is I mod P, !, remove(P, Is, Nis).
remove(P, [I|Is], [I|Nis]) :- remove(P, Is, Nis).
%? remove(3, [1, 2, 3, 4, 5, 6, 7], X)
%? remove(2, [], X)
%? remove(2, L, [])
% The second argument: [] against lists.
len(N, [], N).
len(N0, [_|T], N) :- N1 is N0 + 1, len(N1, T, N).
%? len(0, [a, b, c], N)
%? len(0, L, 2), !
% The third argument: keys of every kind, a variable among them.
third(_, _, red, 1).
third(X, _, f(X), 2).
third(_, Y, 7, Y).
third(_, _, Z, any(Z)).
third(_, _, red, 5).
%? third(a, b, red, R)
%? third(a, b, f(a), R)
%? third(a, b, f(b), R)
%? third(a, b, 7, R)
%? third(a, b, green, R)
%? third(a, b, [x], R)
%? third(a, b, K, R)
% A state first and the input second, as a hand-written scanner does (97 is a, 32 a blank).
scan(S, [], S, []).
scan(S, [97|Cs], S1, [word|Ts]) :- scan(S, Cs, S1, Ts).
scan(S0, [32|Cs], S, Ts) :- S1 is S0 + 1, scan(S1, Cs, S, Ts).
scan(S, [C|Cs], S1, [C|Ts]) :- scan(S, Cs, S1, Ts).
%? scan(0, "a ab", S, Ts)
% No position decides: variables everywhere, or keys in one clause only.
none(X, Y) :- X = Y.
none(X, f(X)).
%? none(a, R)
%? none(A, B)
one_key(_, a, 1).
one_key(_, _, 2).
%? one_key(z, a, R)
%? one_key(z, b, R)
%? one_key(z, K, R)
% Keys in a later argument that tell only one clause from the variables.
second_only(X, [], X).
second_only(X, Y, f(X, Y)).
%? second_only(1, [], R)
%? second_only(1, [2], R)
%? second_only(1, K, R)
