% Predicates the program asserts, retracts, reads with clause/2 or declares dynamic stay
% interpreted; the compiled ones call them. Loaded once, twice, and added.
%load: b_load | b_load b_load | b_load_add
:- dynamic noted/1.
noted(start).
fact(1). fact(2).
counter(0).
bump :- retract(counter(N)), N1 is N + 1, assertz(counter(N1)).
sum(S) :- sum_facts(0, S).
sum_facts(S0, S) :- retract(fact(X)), !, S1 is S0 + X, sum_facts(S1, S).
sum_facts(S, S).
rule(X) :- X > 0.
look(B) :- clause(rule(_), B).
all(G) :- G, write(G), nl, fail.
all(_).
%? bump, bump, counter(X), write(X), nl
%? sum(S), write(S), nl
%? all(fact(_))
%? look(B), B = (X > 0), X = 5, write(B), nl
%? assertz(noted(more)), all(noted(_))
