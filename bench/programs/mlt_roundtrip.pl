% Round trips to one conrun child over its pipes: 2000 requests [true, ok], then a list of
% 3500 integers sent as [X = L, X] and read back 100 times. Each figure is the median of
% batches (100 trips, then 10 lists), in microseconds per round trip: cputime counts whole
% milliseconds, too coarse for one trip. Only conrun speaks the child protocol.
% suite: off
trips(_, 0) :- !.
trips(H, N) :- mlt_send(H, [[true, ok]]), mlt_receive(H, [ok]), N1 is N - 1, trips(H, N1).
lists(_, _, 0) :- !.
lists(H, L, N) :- mlt_send(H, [[X = L, X]]), mlt_receive(H, [L]), N1 is N - 1, lists(H, L, N1).
numbers(N, N, [N]) :- !.
numbers(I, N, [I|T]) :- I1 is I + 1, numbers(I1, N, T).
% Times of B batches of the goal, each run K times, in microseconds per run.
batches(_, 0, _, []) :- !.
batches(G, B, K, [T|Ts]) :- T0 is cputime, call(G), T1 is cputime,
    T is (T1 - T0) * 1000000 / K, B1 is B - 1, batches(G, B1, K, Ts).
% Insertion sort, then the middle element (the upper one for an even count).
insert(X, [], [X]).
insert(X, [Y|Ys], [X, Y|Ys]) :- X =< Y, !.
insert(X, [Y|Ys], [Y|Zs]) :- insert(X, Ys, Zs).
sorted([], []).
sorted([X|Xs], S) :- sorted(Xs, S1), insert(X, S1, S).
nth(0, [X|_], X) :- !.
nth(N, [_|T], X) :- N1 is N - 1, nth(N1, T, X).
% The index of the middle: half the length, rounded down.
half([], 0).
half([_], 0) :- !.
half([_, _|T], N) :- half(T, N1), N is N1 + 1.
median(Ts, M) :- sorted(Ts, S), half(S, I), nth(I, S, M).
main :- mlt_proc(1, H), batches(trips(H, 100), 20, 100, Ts), median(Ts, Trip),
    numbers(1, 3500, L), batches(lists(H, L, 10), 10, 10, Ls), median(Ls, List),
    mlt_kill(H), write(round_trip_us(Trip)), nl, write(list_round_trip_us(List)), nl.
:- main.
:- halt(0).
