% Lists in clause heads matched whole: closed and open lists of values and of new variables,
% elements that are structures or repeat a variable, tails met before, in an element or not at
% all, against proper, partial and unbound lists, strings, and lists of the wrong length.
show(G) :- (G -> write(G) ; write(failed)), nl.
two([A, B], A-B).
three([a, X, f(Y)], X, Y).
one([X], X).
one_val(X, [X]).
vals(X, Y, [X, Y]).
vals_open(X, Y, T, [X, Y|T]).
vals_get(X, Y, [X, Y|T], T).
open([X, Y|T], X, Y, T).
open_void([_, _|_]).
nested([[A, B], [C]], A, B, C).
same([X, X|_]).
tail_in([X, T|T], X, T).
twice([X, Y], [Y, X]).
nine([_, _, _, _, _, _, _, _, I], I).
consts([1, a, 2.5], k).
consts([1, X, X], X).
%? show(two([1, 2], P))
%? two(L, P), L = [x, y], write(L-P), nl
%? show(two([1], P))
%? show(two([1, 2, 3], P))
%? two([1|T], P), T = [z], write(P), nl
%? show(two("ab", P))
%? show(three([a, b, f(c)], X, Y))
%? show(three([a, b, g(c)], X, Y))
%? show(three(L, X, Y))
%? show(one([z], X))
%? show(one(L, X))
%? show(one([], X))
%? show(one([p, q], X))
%? show(one_val(7, L))
%? show(one_val(7, [7]))
%? show(one_val(7, [8]))
%? show(one_val(X, [Y]))
%? show(vals(1, 2, L))
%? show(vals(1, 2, [1, 2]))
%? show(vals(1, 2, [1, 2, 3]))
%? show(vals(1, 2, [1|T]))
%? show(vals(A, B, [x, y]))
%? show(vals_open(1, 2, [3], L))
%? show(vals_open(1, 2, T, [1, 2, 3, 4]))
%? show(vals_open(1, 2, [], [1, 2]))
%? show(vals_get(1, 2, [1, 2, 3], T))
%? show(vals_get(1, 2, L, T))
%? show(vals_get(1, 2, [1], T))
%? show(open([a, b, c, d], X, Y, T))
%? show(open([a], X, Y, T))
%? show(open(L, X, Y, T))
%? show(open("xyz", X, Y, T))
%? show(open_void([a, b]))
%? show(open_void([a]))
%? open_void(L), L = [a, b, c], write(L), nl
%? show(nested([[1, 2], [3]], A, B, C))
%? show(nested(L, A, B, C))
%? show(nested([[1, 2], [3, 4]], A, B, C))
%? show(same([q, q, r]))
%? show(same([q, r]))
%? same(L), L = [k|R], R = [_], write(L), nl
%? show(tail_in([1, [2], 2], X, T))
%? show(tail_in([1, [] | []], X, T))
%? show(tail_in(L, X, T))
%? show(twice([1, 2], L))
%? show(twice(L, [1, 2]))
%? show(nine([1, 2, 3, 4, 5, 6, 7, 8, 9], I))
%? show(nine([1, 2, 3, 4, 5, 6, 7, 8], I))
%? consts(L, K), write(L-K), nl, fail ; true
%? consts([1, Z, 3], K), write(Z-K), nl, fail ; true
%? consts([1, 2.5, 2.5], K), write(K), nl, fail ; true
