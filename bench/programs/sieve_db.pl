% A sieve of Eratosthenes over the database, written without cuts: the candidates 2..10000
% are asserted, each multiple of a prime is retracted by its bound key, the primes left are
% counted by looking each number up, and the rest is retracted before the next run.
fill(I, N) :- I > N.
fill(I, N) :- I =< N, assertz(cand(I)), I1 is I + 1, fill(I1, N).
sieve(P, N) :- P * P > N.
sieve(P, N) :- P * P =< N, strike_if_prime(P, N), P1 is P + 1, sieve(P1, N).
strike_if_prime(P, N) :- cand(P), M is P * P, strike(M, P, N).
strike_if_prime(P, _) :- \+ cand(P).
strike(M, _, N) :- M > N.
strike(M, P, N) :- M =< N, remove(M), M1 is M + P, strike(M1, P, N).
remove(M) :- retract(cand(M)).
remove(M) :- \+ cand(M).
count(I, N, C, C) :- I > N.
count(I, N, C0, C) :- I =< N, present(I, D), C1 is C0 + D, I1 is I + 1, count(I1, N, C1, C).
present(I, 1) :- cand(I).
present(I, 0) :- \+ cand(I).
clear :- retract(cand(_)), fail.
clear.
primes(N, C) :- fill(2, N), sieve(2, N), count(2, N, 0, C), clear.
% The benchmark driver's loop: each run under \+ \+.
loop(N) :- N > 0, \+ \+ primes(10000, _), N1 is N - 1, loop(N1).
loop(0).
main :- loop(20), primes(10000, C), write(C), nl.
:- main.
:- halt(0).
