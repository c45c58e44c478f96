% Start-up and loading alone: not counted in the means.
main :- write(ok), nl.
:- main.
:- halt(0).
