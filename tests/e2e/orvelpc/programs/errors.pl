% Errors raised in compiled clauses are the interpreter's: each goal runs under errorset/2 and
% its status is printed.
p :- 3.
e1(X) :- X is foo + 1.
e2(X, A, B) :- X is A + B.
e3 :- undefined_thing(1).
e4(G) :- G.
e5(X) :- X is 1 / 0.
e6(X, Y) :- X is Y * 2.
e7(X) :- atom_append(X, b, _).
e8 :- throw(ball).
st(G) :- errorset(G, S), write(S), nl.
%? st(p)
%? st(e1(_))
%? st(e2(_, foo, 1 / 0))
%? st(e2(_, 1 / 0, foo))
%? unknown(_, error), st(e3)
%? unknown(_, fail), st(e3)
%? st(e4(_))
%? st(e4(1))
%? st(e5(_))
%? st(e6(_, _))
%? st(e7(_))
%? catch(ball, e8), write(caught), nl
