% Assert many facts, then retract them all while summing their values; repeated.
add_facts(0) :- !.
add_facts(N) :- assertz(fact(N, f(N))), N1 is N - 1, add_facts(N1).
take_facts(S0, S) :- retract(fact(N, f(N))), !, S1 is S0 + N, take_facts(S1, S).
take_facts(S, S).
work(S) :- add_facts(2000), take_facts(0, S).
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- assertz(fact(0, f(0))), run(5, 10), work(S), write(S), nl.
:- main.
:- halt(0).
