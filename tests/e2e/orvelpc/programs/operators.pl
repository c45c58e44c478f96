% An operator declared in the source reads the rest of the source and, after loading, exists.
:- op(700, xfx, ===>).
:- op(200, xfy, ^^).
op_rule(a ===> b).
op_rule(X ===> Y) :- X = c, Y = d ^^ e.
fires(X, Y) :- op_rule(X ===> Y).
all(G) :- G, writeq(G), nl, fail.
all(_).
%? all(fires(_, _))
%? current_op(P, T, ===>), write(P-T), nl
%? X = (a ===> b ^^ c), writeq(X), nl
