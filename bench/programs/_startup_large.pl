% Start-up and loading alone with the large work areas the new programs ask for: the same
% time and resident memory as _startup at the default sizes. Not counted in the means.
% conrun: -g 8192 -l 4096 -h 4096
main :- write(ok), nl.
:- main.
:- halt(0).
