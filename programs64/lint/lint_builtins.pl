% orvellint: what the lint knows about builtins. The redefinition warning and bltin
% declarations ask whether a name is a builtin at all; the determinism analysis asks whether
% it is one the native compiler runs in line (classes 2 to 4), or a meta or control builtin.
%
% Each table is a set of facts keyed on the name, one row per name, so that the compiled
% program finds a row by the first-argument switch instead of trying the rows in turn. A row
% holds the arities the name accepts and the target condition under which it is a builtin:
%   all             every target
%   windows         target_system/3 gives class 3 (Win32 and Win64)
%   win64           s_version/4 reports Win64
%   msdos           target_system/3 gives class 4 or 5
%   msdos_no_djgcc  MS-DOS, and atom register 2 is not DJGCC
%   pc98            MS-DOS, and atom register 5 is PC98
%   os2             s_version/4 reports OS/2
%   not_msdos       s_version/4 does not report MSDOS
% Interpreted under conrun the system is Win32; the 64-bit orvellint is Win64 (processor x64),
% where the Windows and Win64 builtins and s_sleep/1 are known, the MS-DOS, PC98 and OS/2
% ones not.

% ---- the tests ----------------------------------------------------------------------------

% known_builtin(+Name, +Arity): a builtin of any class, a meta builtin or a control construct.
known_builtin(Name, Arity) :-
    builtin_class(Name, Arity, _, _), !.
known_builtin(Name, Arity) :-
    meta_or_control_builtin(Name, Arity).

% deterministic_builtin(+Name, +Arity): classes 2 to 4, the builtins that leave no
% alternative behind.
deterministic_builtin(Name, Arity) :-
    builtin_class(Name, Arity, _, _), !.

meta_or_control_builtin(Name, Arity) :-
    meta_builtin(Name, Arity), !.
meta_or_control_builtin(Name, Arity) :-
    control_construct(Name, Arity, _), !.

% ---- classes ------------------------------------------------------------------------------

% builtin_class(?Name, ?Arity, ?Class, ?CName): Name/Arity is a builtin of class 2, 3 or 4 on
% this target. CName, the compiler's name, is bound only for the comparison and cut
% builtins and for =../2; the other builtins leave it unbound. With Name unbound it
% enumerates the tables in order.
builtin_class(Name, Arity, 2, _) :-
    class2(Name, Arities, Condition),
    arity_in(Arity, Arities),
    target_holds(Condition).
builtin_class(Name, Arity, 3, CName) :-
    compiled_comparison(Name, Arity, CName).
builtin_class(Name, Arity, 3, _) :-
    class3(Name, Arities, Condition),
    arity_in(Arity, Arities),
    target_holds(Condition).
builtin_class(Name, Arity, 4, _) :-
    class4(Name, Arities, Condition),
    arity_in(Arity, Arities),
    target_holds(Condition).
builtin_class('=..', 2, 4, univ).

% meta_builtin(?Name, ?Arity): builtins that run goals or enumerate the database.
meta_builtin(Name, Arity) :-
    meta(Name, Arities, Condition),
    arity_in(Arity, Arities),
    target_holds(Condition).

% control_construct(?Name, ?Arity, ?CName).
control_construct(',', 2, comma).
control_construct(';', 2, semi).
control_construct('->', 2, arrow).
control_construct('\+', 1, negate).

arity_in(Arity, [Arity|_]).
arity_in(Arity, [_|Arities]) :-
    arity_in(Arity, Arities).

% ---- target systems -----------------------------------------------------------------------

target_holds(all).
target_holds(windows) :-
    target_system(_, 3, _), !.
target_holds(win64) :-
    s_version(_, 'Win64', _, _), !.
target_holds(msdos) :-
    msdos_target, !.
target_holds(msdos_no_djgcc) :-
    msdos_target,
    \+ djgcc, !.
target_holds(pc98) :-
    msdos_target,
    a_register(5, Machine, Machine),
    Machine == 'PC98', !.
target_holds(os2) :-
    s_version(_, 'OS/2', _, _), !.
target_holds(not_msdos) :-
    \+ s_version(_, 'MSDOS', _, _).

msdos_target :-
    target_system(_, 4, _), !.
msdos_target :-
    target_system(_, 5, _), !.

djgcc :-
    a_register(2, Compiler, Compiler),
    Compiler == 'DJGCC'.

% target_system(?Make, ?Class, ?Defines): the make script, target class and C defines of the
% system s_version/4 reports, the rows tried in order.
target_system(mkorvel, 1, Defines) :-
    s_version(_, 'RISC/os', _, Processor),
    processor_defines(Processor, Defines).
target_system(mkorvel, 1, Defines) :-
    s_version(_, 'UNIX-systemV', _, Processor),
    processor_defines(Processor, Defines).
target_system(mkorvel, 2, Defines) :-
    s_version(_, 'UNIX-4.xBSD', _, Processor),
    processor_defines(Processor, ProcessorDefines),
    atom_append('-DBSD ', ProcessorDefines, Defines).
target_system('mkorvel.bat', 3, '-DWIN32') :-
    s_version(_, 'Win32', _, _).
target_system('mkorvel.bat', 3, '-DWIN64') :-
    s_version(_, 'Win64', _, _).
target_system('mkorvel.bat', Class, '-DDOS_EXTENDER') :-
    s_version(_, 'MSDOS', _, _),
    dos_class(Class).

dos_class(5) :-
    djgcc, !.
dos_class(4).

% The big-endian processors; the others need no define.
processor_defines(Processor, '-DBIG_ENDIAN ') :-
    big_endian(Processor), !.
processor_defines(_, '').

big_endian('SPARC').
big_endian('68020').
big_endian('R3000').

% ---- class 2 ------------------------------------------------------------------------------

class2(unbreak, [0], all).
class2(throw, [1], all).
class2(error, [1], all).
class2(trace, [0], all).
class2(true, [0], all).
class2(spy, [1], all).
class2(nospy, [1], all).
class2(halt, [0, 1], all).
class2(s_new, [0], all).
class2(abolish, [2], all).
class2(seen, [0], all).
class2(fileerrors, [0], all).
class2(nofileerrors, [0], all).
class2(ttynl, [0], all).
class2(nolog, [0], all).
class2(ttyput, [1], all).
class2(skip, [1], all).
class2(ttyskip, [1], all).
class2(abort, [0], all).
class2(s_greclaim, [0], all).
class2(statistics, [0], all).
class2(reset_statistics, [0], all).
class2(debug, [0], all).
class2(notrace, [0], all).
class2(nodebug, [0], all).
class2(debugging, [0], all).
class2(leash, [1], all).
class2(leash1, [1], all).
class2(s_reclaim, [0], all).
class2(d_clear, [0], all).
class2(d_cleol, [0], all).
class2(d_cleos, [0], all).
class2(d_cursor, [1, 2], all).
class2(d_keyback, [1], all).
class2(d_redisp, [0], all).
class2(op, [3], all).
class2(e_consult, [0], all).
class2(e_reconsult, [0], all).
class2(e_init, [0, 1, 2], all).
class2(e_end, [0], all).
class2(e_refresh, [0], all).
class2(e_echo, [0, 1], all).
class2(e_insert, [1], all).
class2(e_disp, [0], all).
class2(e_repos, [1], all).
class2(e_new, [0], all).
class2(e_next, [0], all).
class2(e_previous, [0], all).
class2(e_mark, [0], all).
class2(e_markend, [0], all).
class2(e_jump, [1], all).
class2(e_kill, [0, 1], all).
class2(e_yank, [0], all).
class2(char_conversion, [2], all).
class2(set_write_list_length, [2], all).
class2(leash2, [1], all).
class2(s_flush, [0], all).
class2(meter, [1], os2).
class2(s_kill, [1], os2).
class2(s_sleep, [1], not_msdos).
class2(g_screen, [4], msdos).
class2(g_color, [0, 2, 3], msdos).
class2(g_box, [6], msdos).
class2(g_boxfill, [5], msdos).
class2(g_line, [6], msdos).
class2(g_linestyle, [2], msdos).
class2(g_circle, [5], msdos).
class2(g_pset, [3], msdos).
class2(g_origin, [2], msdos).
class2(g_view, [6], msdos).
class2(g_cls, [0], msdos).
class2(g_color_mode, [1], msdos).

% ---- class 3 ------------------------------------------------------------------------------

% compiled_comparison(?Name, ?Arity, ?CName): the comparisons and the cut, class 3, with the
% names the compiler gives them.
compiled_comparison('!', 0, 'S0_cut').
compiled_comparison('>', 2, gtnum).
compiled_comparison('<', 2, ltnum).
compiled_comparison('=<', 2, lenum).
compiled_comparison('>=', 2, genum).
compiled_comparison('==', 2, eqterm).
compiled_comparison('\==', 2, noteqterm).
compiled_comparison('/==', 2, noteqterm).
compiled_comparison('@<', 2, ltterm).
compiled_comparison('@>', 2, gtterm).
compiled_comparison('@=<', 2, leterm).
compiled_comparison('@>=', 2, geterm).
compiled_comparison('=:=', 2, eqnum).
compiled_comparison('=\=', 2, noteqnum).
compiled_comparison('=/=', 2, noteqnum).
compiled_comparison('=', 2, equal).

class3(s_kill, [2], all).
class3(s_can_read, [1, 2], all).
class3(set_exit_timer, [1], all).
class3(rm_builtin, [2], all).
class3(integer, [1], all).
class3(float, [1], all).
class3(fail, [0], all).
class3(atom, [1, 2], all).
class3(atomic, [1], all).
class3(number, [1], all).
class3(list, [1], all).
class3(compound, [1], all).
class3(compare, [3], all).
class3(var, [1], all).
class3(nonvar, [1], all).
class3(s_randomize, [2], all).
class3(e_bob, [0], all).
class3(e_eob, [0, 1], all).
class3(e_bol, [0, 1], all).
class3(e_eol, [0, 1], all).
class3(e_edit, [0, 2], all).
class3(e_create, [1], all).
class3(e_free, [0], all).
class3(system, [1, 2], all).
class3(sh, [0], all).
class3(s_divide_float, [3], all).
class3(clause, [3], all).
class3(retract, [3], all).
class3(e_bothcase, [2], all).
class3(e_change, [2], all).
class3(e_bell, [2], all).
class3(e_forward, [1], all).
class3(e_backward, [1], all).
class3(e_down, [1], all).
class3(e_up, [1], all).
class3(e_delete, [1], all).
class3(e_alpha, [1], all).
class3(e_digit, [1], all).
class3(e_space, [1], all).
class3(e_lower, [1, 2], all).
class3(e_upper, [1, 2], all).
class3(e_kanji, [1], all).
class3(e_kanji1, [1], all).
class3(e_kanji2, [1], all).
class3(e_kana, [1], all).
class3(s_mode, [2], all).
class3(s_sort, [2], all).
class3(prompt, [2], all).
class3(d_keyin, [1], all).
class3(d_keylength, [1], all).
class3(d_keypeek, [1], all).
class3(s_atom, [2], all).
class3(get, [1, 2], all).
class3(get0, [1, 2], all).
class3(get1, [1, 2], all).
class3(ttyget, [1], all).
class3(ttyget0, [1], all).
class3(current_fp, [2], all).
class3(length, [2], all).
class3(e_dline, [1], all).
class3(e_pos, [1, 2], all).
class3(e_char, [1], all).
class3(e_mark, [1], all).
class3(e_nword, [1], all).
class3(e_pword, [1], all).
class3(unknown, [2], all).
class3(d_pos, [2], all).
class3(s_version, [4], all).
class3(load_neuron, [2], all).
class3(d_seek, [3], all).
class3(s_random, [2], all).
class3(d_record, [4], all).
class3(log, [0, 1], all).
class3(listing, [0, 1, 2], all).
class3(write, [1, 2], all).
class3(writeq, [1, 2], all).
class3(display, [1], all).
class3(see, [1, 2], all).
class3(tell, [1, 2], all).
class3(tella, [1, 2], all).
class3(seen, [1], all).
class3(told, [0, 1], all).
class3(seeing, [1], all).
class3(telling, [1], all).
class3(fileerrors, [2], all).
class3(nl, [0, 1], all).
class3(logging, [1], all).
class3(put, [1, 2], all).
class3(copy0, [0], all).
class3(copy1, [0], all).
class3(tab, [1, 2], all).
class3(seek, [2], all).
class3(a_register, [3], all).
class3(e_register, [3], all).
class3(f_register, [3], all).
class3(array_register, [3], all).
class3(e_fsearch, [1], all).
class3(e_bsearch, [1], all).
class3(consult, [1], all).
class3(reconsult, [1], all).
class3(rename, [2], all).
class3(errormode, [2], all).
class3(s_verbos, [2], all).
class3(e_switch, [3], all).
class3(echo, [2], all).
class3(kanji_mode, [2], all).
class3(save_neuron, [2], all).
class3(d_open, [1], all).
class3(d_close, [1], all).
class3(d_create, [2], all).
class3(d_write, [3], all).
class3(d_writeq, [3], all).
class3(save, [1], all).
class3(restore, [1], all).
class3(d_screen, [2], all).
class3(d_scroll, [2], all).
class3(s_child, [5], all).
class3(s_wait, [3], all).
class3(s_pid, [1], all).
class3(set_array, [3], all).
class3(g_default, [2], all).
class3(g_getdefault, [2], all).
class3(g_setdefault, [2], all).
class3(g_seedefault, [2], all).
class3(get_leash, [1], all).
class3(get_leash1, [1], all).
class3(pm_session, [4], os2).
class3(pm_open, [3], os2).
class3(g_point, [3], msdos).
class3(g_paint, [4], msdos).
class3(s_inp, [2], msdos).
class3(s_inpb, [2], msdos).
class3(s_out, [2], msdos).
class3(s_outb, [2], msdos).
class3(dos_call, [3], msdos).
class3(dos_peekb, [3], msdos).
class3(dos_peekw, [3], msdos).
class3(dos_peekdw, [3], msdos).
class3(dos_pokeb, [3], msdos).
class3(dos_pokew, [3], msdos).
class3(dos_pokedw, [3], msdos).
class3(dos_exec, [2], msdos_no_djgcc).
class3(dos_alloc, [2], msdos_no_djgcc).
class3(dos_free, [2], msdos_no_djgcc).
class3(winLoadLibrary, [2], windows).
class3(winGetProcAddress, [3], windows).
class3(winAllocApiArg, [2], windows).
class3(winFreeApiArg, [1], windows).
class3(winStoreApiArgDWORD, [3], windows).
class3(winLoadApiArgDWORD, [3], windows).
class3(winStoreApiArgWORD, [3], windows).
class3(winLoadApiArgWORD, [3], windows).
class3(winStoreApiArgBYTE, [3], windows).
class3(winLoadApiArgBYTE, [3], windows).
class3(winStoreApiArgFLOAT, [3], windows).
class3(winCallApi, [7], windows).
class3(winWindowProc, [1], windows).
class3(winDialogProc, [1], windows).
class3(winCallbackProc2Args, [1], windows).
class3(winCallbackProc3Args, [1], windows).
class3(winCallbackProc4Args, [1], windows).
class3(winCallbackProc5Args, [1], windows).
class3(winAbortProc, [1], windows).
class3(winDdeCallback, [1], windows).
class3(winEditWordBreakProc, [1], windows).
class3(winFileIOCompletionRoutine, [1], windows).
class3(winOutputProc, [1], windows).
class3(winSendAsyncProc, [1], windows).
class3(winTimerProc, [1], windows).
class3(winVtblMemberProc, [1], windows).
class3(winReturnProc, [6], windows).
class3(winGetWinMainArgs, [2], windows).
class3(winStoreApiArgQWORD, [3], win64).
class3(winLoadApiArgQWORD, [3], win64).
class3(g_w_poke, [4], pc98).
class3(g_w_peek, [3], pc98).
class3(g_g_poke, [4], pc98).
class3(g_g_peek, [3], pc98).
class3(g_w_3poke, [6], pc98).
class3(g_w_3peek, [5], pc98).
class3(g_g_3poke, [6], pc98).
class3(g_g_3peek, [5], pc98).
class3(w_c_scroll, [3], pc98).
class3(w_window_clear, [3], pc98).

% ---- class 4 ------------------------------------------------------------------------------

class4(assert, [1], all).
class4(assertz, [1], all).
class4(asserta, [1], all).
class4(atom_append, [3], all).
class4(getenv, [2], all).
class4(create_array, [2, 3], all).
class4(create_neuron, [4], all).
class4(fuzzy_call, [2], all).
class4(is, [2], all).
class4(clause, [4], all).
class4(name, [2], all).
class4(term_atom, [2], all).
class4(read, [1, 2], all).
class4(functor, [3], all).
class4(arg, [3], all).
class4(break, [0], all).
class4(get_parameter, [1], all).
class4(get_array, [3], all).
class4(learn_neuron, [6], all).
class4(inference_neuron, [3], all).
class4(d_opening, [1], all).
class4(d_struct, [2], all).
class4(d_read, [2, 3], all).
class4(winLoadApiArgFLOAT, [3], windows).

% ---- meta builtins ------------------------------------------------------------------------

meta(call, [1], all).
meta(current_pred, [2], all).
meta(current_atom, [1], all).
meta(current_op, [3], all).
meta(errorset, [2], all).
meta(repeat, [0, 1], all).
meta(catch, [2], all).
meta(clause, [2], all).
meta(retract, [1], all).
meta(current_char_conv, [2], all).
meta(help, [0, 1], all).
meta(get_builtin, [3], all).
meta(automation, [3], windows).
meta(ole_initialize, [0], windows).
meta(ole_uninitialize, [0], windows).
meta(ole_create_object, [2], windows).
meta(ole_release_object, [1], windows).
meta(ole_call_method, [5], windows).
meta(ole_get_property, [5], windows).
meta(ole_put_property, [4], windows).
meta(awIClassFactory, [5], windows).
meta(awIDispatch, [5], windows).
