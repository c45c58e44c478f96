% Runs the lint interpreted, under conrun, while it is not compiled into orvellint:
%     conrun -nologo -s programs64/lint/interpreted.pl -p prog.pl
% The top level reads this file. The lint's sources, found beside it (seeing/1 names this
% file while it is being read), are consulted in the system mode, so that s_new/0, which
% empties the lint's database at every module, spares the lint's own predicates. The mode
% is off again before lint_main/0 runs, so what the lint asserts is ordinary, erasable data.
:- s_mode(_, on).
lint_source(File, Path) :-
    seeing(Me),
    name(Me, Codes),
    lint_split(Codes, Dir, Rest),
    \+ lint_member(47, Rest), !,
    name(File, FileCodes),
    lint_append(Dir, FileCodes, PathCodes),
    name(Path, PathCodes).
% Shortest prefix first: the first one whose rest has no "/" (47) is the directory part.
lint_split(Codes, [], Codes).
lint_split([C|Codes], [C|Prefix], Rest) :-
    lint_split(Codes, Prefix, Rest).
lint_member(X, [X|_]).
lint_member(X, [_|Xs]) :-
    lint_member(X, Xs).
lint_append([], Ys, Ys).
lint_append([X|Xs], Ys, [X|Zs]) :-
    lint_append(Xs, Ys, Zs).
:- lint_source('lint_driver.pl', F), consult(F).
:- lint_source('lint_builtins.pl', F), consult(F).
:- lint_source('lint_clauses.pl', F), consult(F).
:- lint_source('lint_checks.pl', F), consult(F).
:- s_mode(_, off).
:- lint_main.
