% A million winCallApi/7 calls of the C library's abs/1 (a function that does almost nothing,
% so the figure is the call's own cost: the argument list, the hand-off to the API worker and
% back, the result), made by a failure-driven loop in ten rounds of 100,000. Each round's
% rate comes from cputime (wall-clock milliseconds since start-up), together with the global
% stack and heap in use after it, which must stay flat. The loop alone, without the call, is
% timed first; every result is checked.
% conrun only: the Windows-function interface is this system's own.

calls(A, N) :- repeat(I), winCallApi(A, [-5], K, V, _, _, _), checked(K, V), I >= N - 1, !.
checked(0, 5) :- !.
checked(K, V) :- write(wrong_result(K, V)), nl, halt(1).

loop_only(N) :- repeat(I), I >= N - 1, !.

rate(N, T0, T1, Rate) :- Rate is integer(N / (T1 - T0 + 0.0005)).

% Failure-driven too, so each round starts from the same stacks.
one_round(R, A) :-
   T0 is cputime, calls(A, 100000), T1 is cputime, rate(100000, T0, T1, Rate),
   G is globalused, H is heapused,
   write(round(R)), write(': '), write(Rate), write(' calls/s, global '), write(G),
   write(' cells, heap '), write(H), write(' cells'), nl.
rounds(A) :- repeat(I), R is I + 1, one_round(R, A), R >= 10, !.

main :-
   winLoadLibrary('libc.so.6', L), winGetProcAddress(L, abs, A),
   T0 is cputime, loop_only(1000000), T1 is cputime, rate(1000000, T0, T1, Loop),
   write('loop alone: '), write(Loop), write(' rounds/s'), nl,
   T2 is cputime, rounds(A), T3 is cputime, rate(1000000, T2, T3, All),
   write('1000000 calls: '), write(All), write(' calls/s'), nl.

:- main.
:- halt.
