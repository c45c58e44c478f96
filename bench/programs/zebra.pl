% The zebra puzzle, solved repeatedly.
right_of(A, B, [B,A|_]).
right_of(A, B, [_|Y]) :- right_of(A, B, Y).
next_to(A, B, [A,B|_]).
next_to(A, B, [B,A|_]).
next_to(A, B, [_|Y]) :- next_to(A, B, Y).
mem(X, [X|_]).
mem(X, [_|Y]) :- mem(X, Y).
houses([h(_,norwegian,_,_,_),_,h(_,_,_,milk,_),_,_]).
zebra(Houses) :-
    houses(Houses),
    mem(h(red,english,_,_,_), Houses),
    mem(h(_,spanish,dog,_,_), Houses),
    mem(h(green,_,_,coffee,_), Houses),
    mem(h(_,ukrainian,_,tea,_), Houses),
    right_of(h(green,_,_,_,_), h(ivory,_,_,_,_), Houses),
    mem(h(_,_,snails,_,winstons), Houses),
    mem(h(yellow,_,_,_,kools), Houses),
    next_to(h(_,_,_,_,chesterfields), h(_,_,fox,_,_), Houses),
    next_to(h(_,_,_,_,kools), h(_,_,horse,_,_), Houses),
    mem(h(_,_,_,orange_juice,lucky_strikes), Houses),
    mem(h(_,japanese,_,_,parliaments), Houses),
    next_to(h(_,norwegian,_,_,_), h(blue,_,_,_,_), Houses),
    mem(h(_,_,zebra,_,_), Houses),
    mem(h(_,_,_,water,_), Houses).
owner(Hs, P, N) :- mem(h(_,N,P,_,_), Hs).
work(H) :- zebra(H), !.
% count(I, N, J): J runs from I to N on backtracking (shallow: N stays small).
count(I, N, I) :- I =< N.
count(I, N, J) :- I < N, I1 is I + 1, count(I1, N, J).
% The work done A*B times by a failure-driven loop (every system reclaims it on
% backtracking), then once more for the result.
run(A, B) :- count(1, A, _), count(1, B, _), work(_), fail.
run(_, _).
main :- run(10, 50), work(H), owner(H, zebra, Z), mem(h(_,W,_,water,_), H),
    write(Z), nl, write(W), nl.
:- main.
:- halt(0).
