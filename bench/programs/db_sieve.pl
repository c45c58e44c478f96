% A sieve of Eratosthenes over the database: the candidates 2..10000 are asserted as facts,
% every multiple of a prime is retracted by its bound key, and the primes left are counted
% by looking each number up. Without clause indexing each retract and each lookup scans the
% facts. Recursive loops throughout, as a user writes them.
% conrun: -g 8192 -l 4096 -h 4096
fill(I, N) :- I > N, !.
fill(I, N) :- assertz(cand(I)), I1 is I + 1, fill(I1, N).

sieve(P, N) :- P * P > N, !.
sieve(P, N) :- ( cand(P) -> M is P * P, strike(M, P, N) ; true ), P1 is P + 1, sieve(P1, N).

strike(M, _, N) :- M > N, !.
strike(M, P, N) :- ( retract(cand(M)) -> true ; true ), M1 is M + P, strike(M1, P, N).

count(I, N, C, C) :- I > N, !.
count(I, N, C0, C) :- ( cand(I) -> C1 is C0 + 1 ; C1 = C0 ), I1 is I + 1, count(I1, N, C1, C).

main :- fill(2, 10000), sieve(2, 10000), count(2, 10000, 0, C), write(C), nl.
:- main.
:- halt(0).
