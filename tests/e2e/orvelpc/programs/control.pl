% Conjunction, disjunction, if-then-else, if-then, negation and call/1, nested, with the
% solutions in their order.
q(1). q(2). q(3).
d(X) :- (q(X) ; X = a ; X = b).
ite(X, Y) :- (q(X), X > 1 -> Y = big ; Y = small).
ite2(X, Y) :- (X == 1 -> Y = one ; X == 2 -> Y = two ; Y = many).
it(X) :- (q(X) -> true).
neg(X) :- \+ q(X).
meta(G) :- call(G).
var_goal(G) :- G.
conj(X, Y) :- (q(X), q(Y)), X < Y.
nest(X, Y) :- (q(X), (X > 1 -> (q(Y) ; Y = z) ; Y = none)).
all(G) :- G, write(G), nl, fail.
all(_).
%? all(d(_))
%? all(ite(_, _))
%? all(ite2(_, _))
%? all(it(_))
%? all(neg(1)), all(neg(5))
%? all(meta(q(_)))
%? all(var_goal(q(_)))
%? all(meta((q(X), X > 1)))
%? all(conj(_, _))
%? all(meta((q(X) ; X = z)))
%? all(meta(\+ q(4)))
%? all(nest(_, _))
