% Term rewriting in the manner of the Boyer-Moore prover benchmark: a formula is rewritten
% bottom-up with a table of lemmas (equal/2, tried clause by clause on the rewritten term)
% until no lemma applies, then the if-normal form is checked to be a tautology. Repeated by
% a recursive loop, as a user writes it.
% conrun: -g 8192 -l 4096 -h 4096
% gprolog: GLOBALSZ=1000000
equal(and(P, Q), if(P, if(Q, t, f), f)).
equal(or(P, Q), if(P, t, if(Q, t, f))).
equal(not(P), if(P, f, t)).
equal(implies(P, Q), if(P, if(Q, t, f), t)).
equal(iff(P, Q), and(implies(P, Q), implies(Q, P))).
equal(if(if(A, B, C), D, E), if(A, if(B, D, E), if(C, D, E))).
equal(eq(X, X), t).
equal(eq(plus(A, B), zero), and(zerop(A), zerop(B))).
equal(eq(plus(A, B), plus(A, C)), eq(B, C)).
equal(eq(append(A, B), append(A, C)), eq(B, C)).
equal(zerop(X), or(eq(X, zero), not(numberp(X)))).
equal(plus(plus(X, Y), Z), plus(X, plus(Y, Z))).
equal(plus(zero, X), fix(X)).
equal(times(X, plus(Y, Z)), plus(times(X, Y), times(X, Z))).
equal(times(times(X, Y), Z), times(X, times(Y, Z))).
equal(times(_, zero), zero).
equal(difference(X, X), zero).
equal(difference(plus(X, Y), X), fix(Y)).
equal(remainder(_, one), zero).
equal(lessp(remainder(_, Y), Y), not(zerop(Y))).
equal(greaterp(X, Y), lessp(Y, X)).
equal(lesseqp(X, Y), not(lessp(Y, X))).
equal(greatereqp(X, Y), not(lessp(X, Y))).
equal(boolean(X), or(eq(X, t), eq(X, f))).
equal(fix(X), if(numberp(X), X, zero)).
equal(append(append(X, Y), Z), append(X, append(Y, Z))).
equal(append(nil, X), X).
equal(reverse(append(A, B)), append(reverse(B), reverse(A))).
equal(reverse(reverse(X)), X).
equal(length(reverse(X)), length(X)).
equal(length(append(A, B)), plus(length(A), length(B))).
equal(member(X, append(A, B)), or(member(X, A), member(X, B))).
equal(member(X, reverse(Y)), member(X, Y)).
equal(member(_, nil), f).
equal(flatten(cons(A, B)), append(flatten(A), flatten(B))).
equal(exec(append(X, Y), P, E), exec(Y, exec(X, P, E), E)).
equal(count(append(A, B)), plus(count(A), count(B))).
equal(nth(nil, _), nil).
equal(sort(sort(X)), sort(X)).
equal(gcd(X, X), fix(X)).

rewrite(A, A) :- atomic(A), !.
rewrite(Old, New) :-
    functor(Old, F, N), functor(Mid, F, N),
    rewrite_args(N, Old, Mid),
    ( equal(Mid, Next), rewrite(Next, New)
    ; New = Mid
    ), !.

rewrite_args(0, _, _) :- !.
rewrite_args(N, Old, Mid) :-
    arg(N, Old, OldArg), arg(N, Mid, MidArg),
    rewrite(OldArg, MidArg),
    N1 is N - 1,
    rewrite_args(N1, Old, Mid).

tautology(Wff) :- rewrite(Wff, New), tautology(New, [], []).

tautology(Wff, Tlist, Flist) :-
    ( truep(Wff, Tlist) -> true
    ; falsep(Wff, Flist) -> fail
    ; Wff = if(If, Then, Else) ->
        ( truep(If, Tlist) -> tautology(Then, Tlist, Flist)
        ; falsep(If, Flist) -> tautology(Else, Tlist, Flist)
        ; tautology(Then, [If|Tlist], Flist),
          tautology(Else, Tlist, [If|Flist])
        )
    ), !.

truep(t, _) :- !.
truep(Wff, List) :- in_list(Wff, List).
falsep(f, _) :- !.
falsep(Wff, List) :- in_list(Wff, List).

in_list(X, [Y|_]) :- X == Y, !.
in_list(X, [_|T]) :- in_list(X, T).

% A chain of implications X -> Y -> Z -> U -> W implies X -> W, whatever X ... W are.
theorem(implies(and(implies(X, Y), and(implies(Y, Z), and(implies(Z, U), implies(U, W)))),
                implies(X, W))) :-
    X = f(plus(plus(a, b), plus(c, zero))),
    Y = f(times(times(a, b), plus(c, d))),
    Z = f(reverse(append(append(a, b), nil))),
    U = eq(plus(a, b), difference(x, y)),
    W = lessp(remainder(a, b), member(a, length(b))).

size(T, 1) :- atomic(T), !.
size(T, S) :- functor(T, _, N), size_args(N, T, 1, S).
size_args(0, _, S, S) :- !.
size_args(N, T, S0, S) :- arg(N, T, A), size(A, SA), S1 is S0 + SA, N1 is N - 1,
    size_args(N1, T, S1, S).

work(S) :- theorem(T), tautology(T), rewrite(T, R), size(R, S).

loop(0, S, S) :- !.
loop(N, _, S) :- work(S1), N1 is N - 1, loop(N1, S1, S).

main :- loop(12, 0, S), write(S), nl.
:- main.
:- halt(0).
