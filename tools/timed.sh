#!/usr/bin/env bash
# Wall-clock times of make test's steps, so a slow step shows in every log.
#   timed.sh run LOG LABEL COMMAND...   run COMMAND; append "LABEL SECONDS STATUS" to LOG;
#                                       exit with COMMAND's status
#   timed.sh print LOG                  the table of the steps in LOG, and their total
set -uo pipefail

case "${1:-}" in
  run)
    log=$2 label=$3
    shift 3
    mkdir -p "$(dirname "$log")"
    start=$(date +%s)
    "$@"
    status=$?
    echo "$label $(( $(date +%s) - start )) $status" >> "$log"
    exit $status
    ;;
  print)
    log=$2
    [ -f "$log" ] || exit 0
    awk '
      function mmss(s) { return sprintf("%d:%02d", s / 60, s % 60) }
      { split($1, part, "/"); tree = part[1]; step = part[2]
        if (!(tree in seen)) { seen[tree] = 1; order[++n] = tree }
        t[tree, step] += $2; total += $2
        if ($3 != 0) { failed[tree, step] = 1; nfailed++ } }
      END {
        printf "\n%-10s %9s %9s\n", "tree", "build", "test"
        for (i = 1; i <= n; i++) {
          tr = order[i]
          b = ((tr, "build") in t) ? mmss(t[tr, "build"]) ((tr, "build") in failed ? "!" : "") : "-"
          r = ((tr, "test") in t) ? mmss(t[tr, "test"]) ((tr, "test") in failed ? "!" : "") : "-"
          printf "%-10s %9s %9s\n", tr, b, r
        }
        printf "%-10s %19s\n", "total", mmss(total)
        if (nfailed > 0) print "(! the step failed)"
      }' "$log"
    ;;
  *)
    echo "usage: timed.sh run LOG LABEL COMMAND... | timed.sh print LOG" >&2
    exit 2
    ;;
esac
