% orvellint: the driver. Reads the command line, then lints each source file module by
% module: a module's clauses are read and handed to process_term/1, and a module that had
% clauses is reported. The run always ends by halting; the exit code tells how:
% 0 done, 1 a file or syntax problem, 2 a command-line error, 3 a failure inside the lint,
% 4 stopped by the user.
%
% This source is compiled to byte code for the 64-bit orvellint, where there is no builtin
% table to look names up in. Hence:
%   - builtins are called directly, never through call/1 (call/1 of a builtin fails there);
%   - only the natives of the program's callee table are called, and errorset/2 guards a
%     single native goal (lint_files/2, read/2, rename/2), never a conjunction;
%   - the lint's own predicates are clauses of this source; asserted facts are reached only
%     through call/1, clause/3,4 and retract/1,3.
%
% State kept in engine registers rather than in arguments, because later parts of the lint
% (clause processing, module checks) read and set it too:
%   editor switches  3  default module mode (on = fast, off = compact)
%                    4  publicall given in this module
%                    5  invisibleall given in this module
%                    6  the current module has clauses
%                    0, 1, 2, 7  only set off at start
%   integer regs     0  counter for auxiliary predicate names, reset per module
%                    1  number of the clause being read, reset per file
%                   20  stream position where the clause being read starts
%   atom regs        2  DJGCC selects a target class
%                    5  PC98 enables some builtins; [] at start

% ---- start --------------------------------------------------------------------------------

lint_main :-
    a_register(5, _, []),
    get_parameter(Parameters),
    lint_command_line(Parameters).

% No parameters at all (also "-p" with nothing after it): the usage, and a normal end.
lint_command_line([]) :- !,
    nl,
    usage_lines,
    halt(0).
% The banner is written only once every parameter was accepted.
lint_command_line(Parameters) :-
    set_up_modes,
    parse_parameters(Parameters, Pairs),
    banner, !,
    errorset(lint_files(Pairs, _), Status), !,
    error_exit(Status),
    halt(0).
% Any failure before the linting starts is the command line's fault.
lint_command_line(_) :-
    seen,
    write('Command Line Error !!'),
    halt(2).

usage_lines :-
    write('orvellint {Work Area} -p {Parameter}'), nl,
    write('Work Area ::  -h xx  -l xx  -g xx  -a xx  (xx K cell)'), nl,
    write('Parameter ::  PrologFileName   /log (LOGing to "ORVELLINT.LOG")'), nl,
    write('EXSAMPLE  ::  >orvellint -g 5 -p mypro.pl prog.pl  /log '), nl.

% Error messages are left to error_exit/1 (mode 0); file predicates fail rather than raise,
% so a file that cannot be opened or read is a plain failure the driver answers itself.
set_up_modes :-
    e_switch(0, _, off),
    e_switch(1, _, off),
    e_switch(2, _, off),
    e_switch(3, _, off),
    e_switch(7, _, off),
    errormode(_, 0),
    kanji_mode(_, on),
    fileerrors(_, fail).

banner :-
    write('Orvel-Prolog Compiler Lint Utility Ver 1.1'), nl,
    write('Reports determinism and outside calls of each module, for the native compiler'), nl.

% ---- command line -------------------------------------------------------------------------

% parse_parameters(+Parameters, -Pairs): Pairs holds [File, Module] for each source file, in
% command-line order. Fails on a parameter that cannot be a source (a command-line error);
% a file that cannot be opened ends the run in open_source/2.
parse_parameters([], []).
parse_parameters(['/s_verbos'|Parameters], Pairs) :- !,
    s_verbos(_, on),
    parse_parameters(Parameters, Pairs).
parse_parameters(['/log'|Parameters], Pairs) :- !,
    remove_stale_log,
    log('orvellint.log'),
    parse_parameters(Parameters, Pairs).
parse_parameters([File|Parameters], [[File, Module]|Pairs]) :-
    open_source(File, Stream),
    seen(Stream),
    source_name(File, Name),
    split_file_name(Name, Base, Suffix),
    lower_codes(Suffix, LowerSuffix),
    \+ object_suffix(LowerSuffix),
    module_name_of(Base, Module),
    parse_parameters(Parameters, Pairs).

% log/1 appends, so an old log is deleted first; a missing one is no error. The cut drops
% errorset's second answer (status fail), which would redo the deletion on backtracking.
remove_stale_log :-
    errorset(rename('orvellint.log', []), _), !.

% Sources of the C side of a program, never Prolog.
object_suffix("c").
object_suffix("o").
object_suffix("obj").

% A parameter names its file directly or as -(F).
source_name(-(Name), Name) :- !.
source_name(Name, Name).

lower_codes([], []).
lower_codes([C|Cs], [L|Ls]) :-
    e_lower(C, L),
    lower_codes(Cs, Ls).

% open_source(+File, -Stream): File opened for reading; otherwise the run ends with code 1,
% the parameter written as it was given. A source must have a file position: a syntax error
% reads its clause again from where that read began (read_clause/3), and read_clause/3
% notes that place before every clause, failing without one, which would send the reading
% loops round for ever. So a pipe, con or user is refused as a file that cannot be opened.
open_source(File, Stream) :-
    source_name(File, Name),
    see(Name, Stream),
    positioned(Stream), !.
open_source(File, _) :-
    write('Can''t See the File :: '),
    write(File),
    halt(1).

positioned(Stream) :-
    current_fp(Stream, _), !.
positioned(Stream) :-
    seen(Stream),
    fail.

% split_file_name(+Name, -Base, -Suffix), Base and Suffix as code lists: the first "." that
% has one to three characters after it, up to the end, separates them (a.b.c gives a and
% b.c); without one, the whole name is the base and the suffix is pl. Codes rather than
% atoms: name/2 would read a text such as 1.50 back as a number, and lose its spelling.
split_file_name(Name, Base, Suffix) :-
    name(Name, Codes),
    split_at_suffix(Codes, Base, Suffix), !.
split_file_name(Name, Base, "pl") :-
    name(Name, Base).

% 46 is ".".
split_at_suffix([46|Suffix], [], Suffix) :-
    short_suffix(Suffix), !.
split_at_suffix([C|Codes], [C|Base], Suffix) :-
    split_at_suffix(Codes, Base, Suffix).

short_suffix([_]).
short_suffix([_, _]).
short_suffix([_, _, _]).

% module_name_of(+Base, -Module): the base after its last "/", "\" or ":" (dir/x gives x).
module_name_of(Base, Module) :-
    last_path_part(Base, Base, Part),
    name(Module, Part).

last_path_part([], Part, Part).
last_path_part([C|Codes], _, Part) :-
    path_separator(C), !,
    last_path_part(Codes, Codes, Part).
last_path_part([_|Codes], Part0, Part) :-
    last_path_part(Codes, Part0, Part).

% "/", "\" and ":".
path_separator(47).
path_separator(92).
path_separator(58).

% ---- files and modules --------------------------------------------------------------------

% lint_files(+Pairs, _): run under errorset by lint_main/0, so that an error anywhere in the
% linting (a bad module name, an overflow, an abort) becomes the status error_exit/1 reports.
% The second argument is not used.
lint_files([], _).
lint_files([[File, Module]|Pairs], _) :-
    message(['File = ', File]),
    e_switch(3, Mode, Mode),
    e_switch(6, _, off),
    e_register(1, _, 0),
    open_source(File, Stream),
    lint_modules(Module, Mode, Stream, _, _),
    seen(Stream),
    lint_files(Pairs, _).

% lint_modules(+Module, +Mode, +Stream, -Next, -NextMode): lints Module, whose clauses come
% next on Stream, then the modules after it. Next and NextMode are the module (and its mode)
% that the directive ending Module starts; Next is 0 when the file ended, and no module can
% be named 0 because module_spec/3 takes atoms only.
lint_modules(0, _, _, _, _) :- !.
lint_modules(Module, Mode, Stream, Next, NextMode) :-
    begin_module,
    read_module(Stream, Next, NextMode),
    e_switch(6, HadClauses, off),
    report_module(HadClauses, Module, Mode, Stream),
    lint_modules(Next, NextMode, Stream, _, _).

% Every module starts from an empty database and the standard operators.
begin_module :-
    s_new,
    reset_operators,
    e_register(0, _, 0),
    e_switch(4, _, off),
    e_switch(5, _, off),
    assert(public(top_level, 0, invisible)).

% A failure-driven loop: each clause's term and bindings are dropped before the next read, so
% a module of any length runs in constant stack space. classify_term/3 succeeds only when
% the module ends.
read_module(Stream, Next, NextMode) :-
    repeat,
    e_register(1, Previous, Previous + 1),
    Number is Previous + 1,
    read_clause(Term, Number, Stream),
    classify_term(Term, Next, NextMode), !.

% classify_term(+Term, -Next, -NextMode): the end of the file ends the module with Next 0; a
% module directive ends it with the module it names; any other term is processed and the
% call fails, so that reading goes on. A variable read as a clause must not be taken for
% either ending.
classify_term(Term, _, _) :-
    var(Term), !,
    process_term(Term),
    fail.
classify_term(end_of_file, 0, _) :- !.
classify_term((:- Directive), Next, NextMode) :-
    nonvar(Directive),
    Directive = module(Spec), !,
    module_spec(Spec, Next, NextMode).
classify_term(Term, _, _) :-
    process_term(Term),
    fail.

% module_spec(+Spec, -Name, -Mode): Name/fast and Name/compact choose the mode, a bare Name
% takes the default of switch 3; anything else is error 197.
module_spec(Name/fast, Name, on) :-
    atom(Name), !.
module_spec(Name/compact, Name, off) :-
    atom(Name), !.
module_spec(Name, Name, Mode) :-
    atom(Name), !,
    e_switch(3, Mode, Mode).
module_spec(_, _, _) :-
    error(197).

% report_module(+HadClauses, +Module, +Mode, +Stream): HadClauses is switch 6 as the module
% left it; a module without clauses is not reported. Mode and Stream, the module's mode and
% the source being read, are not needed by the checks.
report_module(off, _, _, _).
report_module(on, Module, _, _) :-
    message(['    Module = ', Module]),
    module_checks.

% ---- reading ------------------------------------------------------------------------------

% read_clause(-Term, +Number, +Stream): the next term of Stream. A syntax error makes
% read/2 fail under fileerrors(_, fail) (status fail), or raise error 1 otherwise; then the
% clause is read once more from where its read began, with echo on, so that the user sees
% its text up to the error, and the run ends. Any other error (an abort, an overflow) ends
% the run as its own status.
read_clause(Term, Number, Stream) :-
    current_fp(Stream, Start),
    e_register(20, _, Start),
    errorset(read(Stream, Term), Status), !,
    clause_read(Status, Number, Stream).

clause_read(succ, _, _) :- !.
clause_read(fail, Number, Stream) :- !,
    syntax_error(Number, Stream).
clause_read(1, Number, Stream) :- !,
    syntax_error(Number, Stream).
% A term nested deeper than the reader builds (error 11) is the text's fault too.
clause_read(11, Number, Stream) :- !,
    syntax_error(Number, Stream).
clause_read(Status, _, Stream) :-
    seen(Stream),
    error_exit(Status).

syntax_error(Number, Stream) :-
    e_register(20, Start, Start),
    seek(Stream, Start),
    message(['Clause No.= ', Number]),
    echo(_, on),
    errorset(read(Stream, _), _), !,
    seen(Stream),
    error_exit(1).

% ---- operators ----------------------------------------------------------------------------

% Removes every operator, then declares the standard ones: a module's op/3 directives last
% only until the next module.
reset_operators :-
    current_op(_, Type, Name),
    op(0, Type, Name),
    fail.
reset_operators :-
    standard_operator(Priority, Type, Name),
    op(Priority, Type, Name),
    fail.
reset_operators.

% The operators of the compiled dialect, declared in this order. No dynamic: the native
% compiler has no such declaration.
standard_operator(1200, fx, ':-').
standard_operator(1200, xfx, ':-').
standard_operator(1200, fx, '?-').
standard_operator(1200, xfx, '-->').
standard_operator(1100, xfy, ';').
standard_operator(1050, xfy, '->').
standard_operator(1000, xfy, ',').
standard_operator(900, fx, public).
standard_operator(900, fx, bltin).
standard_operator(900, fx, extern).
standard_operator(900, fx, mode).
standard_operator(900, fy, '\+').
standard_operator(900, fy, spy).
standard_operator(900, fy, nospy).
standard_operator(900, fy, help).
standard_operator(900, fx, index).
standard_operator(900, fx, '###').
standard_operator(900, fy, module).
standard_operator(700, xfy, ':').
standard_operator(700, xfx, '=').
standard_operator(700, xfx, '<').
standard_operator(700, xfx, '>').
standard_operator(700, xfx, is).
standard_operator(700, xfx, '=..').
standard_operator(700, xfx, '==').
standard_operator(700, xfx, '\==').
standard_operator(700, xfx, '/==').
standard_operator(700, xfx, '@<').
standard_operator(700, xfx, '@>').
standard_operator(700, xfx, '@=<').
standard_operator(700, xfx, '@>=').
standard_operator(700, xfx, '=:=').
standard_operator(700, xfx, '=\=').
standard_operator(700, xfx, '=/=').
standard_operator(700, xfx, '=<').
standard_operator(700, xfx, '>=').
standard_operator(500, fx, '-').
standard_operator(500, yfx, '-').
standard_operator(500, fx, '+').
standard_operator(500, yfx, '+').
standard_operator(500, yfx, '/\').
standard_operator(500, yfx, '\/').
standard_operator(500, yfx, and).
standard_operator(500, yfx, or).
standard_operator(400, yfx, '/').
standard_operator(400, yfx, '//').
standard_operator(400, yfx, '*').
standard_operator(400, yfx, '>>').
standard_operator(400, yfx, '<<').
standard_operator(300, xfx, mod).
standard_operator(200, xfy, '^').

% ---- output and the end of a run ----------------------------------------------------------

% message(+Items): one line on the console, whatever the current output; always succeeds.
message(Items) :-
    tell(con),
    write_items(Items),
    nl,
    told, !.
message(_).

write_items([]).
write_items([Item|Items]) :-
    write(Item),
    write_items(Items).

% error_exit(+Status): ends the run for an errorset status (or a status of our own). succ
% returns, so that the caller ends normally; every other status writes its text on the
% console, after a newline and without one at the end, and halts with its code.
error_exit(succ) :- !.
error_exit(Status) :-
    told,
    seen,
    tell(con),
    nl,
    exit_message(Status, Code),
    told,
    halt(Code).

exit_message(Status, Code) :-
    exit_row(Status, Text, Code), !,
    write(Text).
exit_message(Status, 1) :-
    write('ERROR: NO.'),
    write(Status).

% exit_row(Status, Text, Code), keyed on the status: fail is a failure of the lint itself,
% 255 an abort, the rest error codes.
exit_row(fail, 'LINT INTERNAL ERROR ', 3).
exit_row(255, 'Terminated By User', 4).
exit_row(1, 'Syntax ERROR', 1).
exit_row(2, 'Can''t see the file', 1).
exit_row(16, 'Heap OverFlow', 1).
exit_row(18, 'Global OverFlow', 1).
exit_row(196, 'Illegal Module Name', 1).
exit_row(198, 'End Of File Encounter', 1).
