# Sourced by the cases of this folder, after they set bin (the bin folder) and cases (this
# folder). `stored FILE [OPTIONS]` loads the lint's Prolog source into conrun as interpreted.pl does,
# but without starting the lint, then consults FILE: its directives call the lint's own
# predicates, and these helpers (system mode, so that s_new/0 spares them) show the result:
#   new_module    starts a module as the driver does (empty database, standard operators,
#                 auxiliary counter 0)
#   show          every stored predicate, in the order its first clause was stored, as
#                 listing/1 writes it
#   facts         the declaration facts, pred/3 aside
#   each(Goal)    writes Goal for each of its solutions
#   case(Name, Terms)  in a new module: writes "== " and Name, processes each term of the
#                 list Terms (process_term/1), shows what is stored, and a blank line
#   declarations(Name, Terms)  the same, but shows the declaration facts (facts) instead
#   checked(Name, Terms)  as case/2, then runs the module checks (their report comes first) and
#                 shows what is stored and the declaration facts after them
# (FILE's own predicates would not outlive the next module: s_new/0 empties the user's.)
# OPTIONS, engine options such as -l 1024, go to conrun. Standard error is joined to standard
# output.
stored() {
  file=$1
  shift
  lint=$(cd "$cases/../../../programs64/lint" && pwd)
  cat > stored_load.pl <<END
:- s_mode(_, on).
:- consult('$lint/lint_driver.pl').
:- consult('$lint/lint_builtins.pl').
:- consult('$lint/lint_clauses.pl').
:- consult('$lint/lint_checks.pl').
new_module :- begin_module.
show :- clause(pred, 3, N), show(1, N).
show(I, N) :- I =< N, !, clause(pred, 3, I, pred(_, A, S)), listing(S/A), I1 is I + 1, show(I1, N).
show(_, _).
facts :- listing('/'(public, 3)), listing('/'(extern, 3)), listing('/'(mode, 1)), listing('/'(bltin, 2)).
each(Goal) :- call(Goal), write(Goal), nl, fail.
each(_).
case(Name, Terms) :- new_module, write('== '), write(Name), nl, terms(Terms), show, nl.
declarations(Name, Terms) :- new_module, write('== '), write(Name), nl, terms(Terms), facts, nl.
checked(Name, Terms) :- new_module, write('== '), write(Name), nl, terms(Terms), module_checks, show, facts, nl.
terms([]).
terms([Term|Terms]) :- process_term(Term), terms(Terms).
:- s_mode(_, off).
:- consult('$file').
:- halt.
END
  # Without the sanitizer build's note on a long jump out of a very deep native stack.
  "$bin/conrun" -nologo "$@" -s stored_load.pl 2>&1 </dev/null |
    LC_ALL=C sed -e '/^==[0-9]*==WARNING: ASan is ignoring requested __asan_handle_no_return/,/^For details see https:\/\/github.com\/google\/sanitizers\/issues\/189$/d'
  rm -f stored_load.pl
}
