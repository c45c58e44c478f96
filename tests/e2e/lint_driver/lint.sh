# Sourced by the cases of this folder, after they set bin (the bin folder) and cases (this
# folder). `lint_run ARGS...` runs the lint with ARGS as a user runs orvellint, standard
# error joined to standard output, and returns its exit code: by default the lint's Prolog
# source interpreted by conrun, with LINT_PROGRAM=orvellint the compiled program. Both must
# give the same bytes and exit codes.
lint_run() {
  if [ "${LINT_PROGRAM:-conrun}" = orvellint ]; then
    "$bin/orvellint" "$@" > lint.run 2>&1 </dev/null
  else
    "$bin/conrun" -nologo -s "$cases/../../../programs64/lint/interpreted.pl" "$@" > lint.run 2>&1 </dev/null
  fi
  status=$?
  # The sanitizer build notes (once) that it cannot follow a long jump out of a very deep
  # native stack, as an overflow takes: its three lines are no output of the lint.
  LC_ALL=C sed -e '/^==[0-9]*==WARNING: ASan is ignoring requested __asan_handle_no_return/,/^For details see https:\/\/github.com\/google\/sanitizers\/issues\/189$/d' lint.run
  rm -f lint.run
  return $status
}

# `lint ARGS...` runs both, the lint interpreted and the compiled program: it prints what the
# first wrote, then "[exit N]" right after it (so a message without a final newline shows as
# such), and the compiled program's output too when it differs by a byte or in its exit code
# (the program's own name apart).
lint() {
  LINT_PROGRAM=conrun lint_run "$@" > lint.interpreted
  echo "[exit $?]" >> lint.interpreted
  LINT_PROGRAM=orvellint lint_run "$@" > lint.compiled
  echo "[exit $?]" >> lint.compiled
  cat lint.interpreted
  # The engine's own messages name the program that runs: that is all that may differ.
  LC_ALL=C sed "s#$bin/conrun#PROGRAM#" lint.interpreted > lint.interpreted.named
  LC_ALL=C sed "s#$bin/orvellint#PROGRAM#" lint.compiled > lint.compiled.named
  if ! cmp -s lint.interpreted.named lint.compiled.named; then
    echo "orvellint differs:"
    cat lint.compiled
  fi
  rm -f lint.interpreted lint.compiled lint.interpreted.named lint.compiled.named
}
