% is/2 inline and through the builtin, and the comparisons.
a1(X, Y) :- X is Y + 1.
a2(X, Y, Z) :- X is (Y * 2 - Z) / 3.
a3(X, Y) :- X is 100000 - Y.
a4(X, Y) :- X is Y / 70000 + 1.5.
a5(X, Y) :- X is Y mod 3.
a6(X, Y) :- X is Y.
a7(X) :- X is 2 + 3 * 4.
a8(X, Y) :- 7 is X + Y.
a9(X, Y) :- X is -Y - -3.
a10(X, Y) :- X is 2147483647 + Y.
cmp(X, Y) :- (X < Y -> write(lt) ; X =:= Y -> write(eq) ; write(gt)), nl.
show(G) :- (errorset(G, S), S == succ -> write(G) ; write(failed)), nl.
%? show(a1(_, 1)), show(a1(_, 1.5)), show(a1(2, 1)), show(a1(_, 3 + 4))
%? show(a2(_, 5, 1)), show(a2(_, 5.0, 1)), show(a3(_, 1)), show(a4(_, 140000))
%? show(a5(_, 7)), show(a6(_, 2 + 2)), show(a7(_)), show(a8(3, 4)), show(a8(3, 5))
%? show(a9(_, 2)), show(a10(_, 1)), show(a1(_, a)), show(a4(_, 0))
%? cmp(1, 2), cmp(2.0, 2), cmp(3, 1.5)
