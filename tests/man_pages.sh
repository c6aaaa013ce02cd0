#!/usr/bin/env bash
# Every manual page renders without a warning, as man shows it at 80 columns and as
# groff's own checks (all warnings, the table preprocessor run) see it.
#   man_pages.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  from_man="$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)"
  from_groff="$(groff -ww -t -man -z "$page" 2>&1)"
  if [ -n "$from_man$from_groff" ]; then
    printf '%s:\n%s\n%s\n' "$(basename "$page")" "$from_man" "$from_groff" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "$# manual pages render without warnings"
exit "$status"
