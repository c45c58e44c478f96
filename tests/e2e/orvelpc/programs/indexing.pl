% First-argument switches: every kind of key, variables among them, and orders where the list
% clause comes before the [] clause.
mixed(1, int).
mixed(a, atom).
mixed(f(X), f(X)).
mixed([H|T], list(H, T)).
mixed([], nil).
mixed(X, var(X)).
mixed(2, int2).
mixed(g(_, _), g2).
mixed(f(b), fb).
mixed(1.5, float).
%? mixed(1, W)
%? mixed(2, W)
%? mixed(3, W)
%? mixed(a, W)
%? mixed(zz, W)
%? mixed(f(a), W)
%? mixed(f(b), W)
%? mixed(g(1, 2), W)
%? mixed(h(1), W)
%? mixed([x, y], W)
%? mixed([], W)
%? mixed(1.5, W)
%? mixed("ab", W)
%? mixed(K, W)
%? mixed(K, int)
% The list clause first; a walk down a list leaves no alternative behind.
walk([_|T], N0, N) :- N1 is N0 + 1, walk(T, N1, N).
walk([], N, N).
%? walk([a, b, c], 0, N)
%? walk(L, 0, N), N >= 2, !
len([], 0).
len([_|T], N) :- len(T, M), N is M + 1.
%? len([a, b, c], N)
%? len(L, 2)
app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).
%? app(X, Y, [1, 2, 3])
%? app([1], [2], Z)
% A variable first and last: what no row catches goes on into the first clause (w/2's, with
% no environment, straight from the entry), and the row whose chain is every clause enters
% the first clause from elsewhere.
w(_, first).
w(a, second).
w(X, last(X)).
%? w(a, W), write(W), nl, fail ; true
%? w(b, W), write(W), nl, fail ; true
%? w(K, W), write(K/W), nl, fail ; true
v(X, first(Y, Z)) :- Y = X, Z = [X].
v(a, second).
v(b, second_b) :- !.
v(Z, last(Z)).
%? v(a, W), write(W), nl, fail ; true
%? v(b, W), write(W), nl, fail ; true
%? v(c, W), write(W), nl, fail ; true
%? v([x], W), write(W), nl, fail ; true
%? v(K, W), write(K/W), nl, fail ; true
%? v(K, second), write(K/W), nl, fail ; true
% Keys only: a missing key fails, an unbound one gives every clause.
colour(red, 1).
colour(green, 2).
colour(blue, 3).
colour(red, 4).
%? colour(red, N)
%? colour(blue, N)
%? colour(pink, N)
%? colour([], N)
%? colour(C, N)
% Integer keys, negative and large ones among them.
num(-1, minus_one).
num(0, zero).
num(65536, big).
num(2147483647, biggest).
num(-2147483648, smallest).
num(N, other(N)) :- N > 100.
%? num(-1, W)
%? num(0, W)
%? num(65536, W)
%? num(2147483647, W)
%? num(-2147483648, W)
%? num(500, W)
%? num(7, W)
%? num(N, W)
% Atom keys that are also arity-0 names of functor keys, and cuts in keyed clauses.
k(a, 1) :- !.
k(a(_), 2).
k(a, 3).
k(b, 4) :- !, fail.
k(_, 5).
%? k(a, W)
%? k(a(x), W)
%? k(b, W)
%? k(c, W)
%? k(X, W)
% A recursive driver over keyed predicates: each call leaves nothing behind.
look(0, S, S) :- !.
look(N, S0, S) :- K is N mod 4, key(K, V), S1 is S0 + V, N1 is N - 1, look(N1, S1, S).
key(0, 10).
key(1, 20).
key(2, 30).
key(3, 40).
%? look(1000, 0, S)
shape(sq(S), A) :- A is S * S.
shape(rect(W, H), A) :- A is W * H.
shape(tri(B, H), A) :- A is B * H / 2.
%? shape(rect(2, 3), A)
%? shape(tri(4, 3), A)
%? shape(circle(1), A)
%? shape(S, A)
