% The deriv family (ops8, divide10, log10, times10) as the literature writes it: every
% keyed clause cuts, and each chain ends in the catch-all clauses d(X, X, 1) and d(_, _, 0).
d(U+V, X, DU+DV) :- !, d(U, X, DU), d(V, X, DV).
d(U-V, X, DU-DV) :- !, d(U, X, DU), d(V, X, DV).
d(U*V, X, DU*V+U*DV) :- !, d(U, X, DU), d(V, X, DV).
d(U/V, X, (DU*V-U*DV)/(^(V,2))) :- !, d(U, X, DU), d(V, X, DV).
d(^(U,N), X, DU*N*(^(U,N1))) :- !, integer(N), N1 is N - 1, d(U, X, DU).
d(-(U), X, -(DU)) :- !, d(U, X, DU).
d(exp(U), X, exp(U)*DU) :- !, d(U, X, DU).
d(log(U), X, DU/U) :- !, d(U, X, DU).
d(X, X, 1) :- !.
d(_, _, 0).
ops8 :- d((x+1)*((^(x,2)+2)*(^(x,3)+3)), x, _).
divide10 :- d(((((((((x/x)/x)/x)/x)/x)/x)/x)/x)/x, x, _).
log10 :- d(log(log(log(log(log(log(log(log(log(log(x)))))))))), x, _).
times10 :- d(((((((((x*x)*x)*x)*x)*x)*x)*x)*x)*x, x, _).
% The benchmark driver's loop, one per program, each run under \+ \+.
loop(_, 0).
loop(G, N) :- N > 0, \+ \+ call(G), N1 is N - 1, loop(G, N1).
main :- loop(ops8, 30000), loop(divide10, 30000), loop(log10, 30000), loop(times10, 30000),
    d(((x*x)*x)/x, x, E), write(E), nl.
:- main.
:- halt(0).
