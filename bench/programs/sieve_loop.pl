% A list sieve written the way a user writes it, with remove/3 taking the prime first and the
% list second, looped sixty times over the numbers below 2000 by plain recursion.
range(N, M, []) :- N > M, !.
range(N, M, [N|T]) :- N1 is N + 1, range(N1, M, T).
remove(_, [], []).
remove(P, [I|Is], Nis) :- 0 is I mod P, !, remove(P, Is, Nis).
remove(P, [I|Is], [I|Nis]) :- remove(P, Is, Nis).
sieve([], []).
sieve([P|Is], [P|Ps]) :- remove(P, Is, New), sieve(New, Ps).
primes(N, Ps) :- range(2, N, L), sieve(L, Ps).
loop(0).
loop(K) :- K > 0, primes(2000, _), K1 is K - 1, loop(K1).
main :- loop(60), primes(100, Ps), write(Ps), nl.
:- main.
:- halt(0).
