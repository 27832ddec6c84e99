#!/usr/bin/env bash
# The manual page renders without a warning, has its sections in the usual order, and
# names every option and key that `kyv --help` names.
#   man_page_test.sh PAGE KYV
set -u
page=$1 kyv=$2
fail() { echo "FAIL: $*" >&2; exit 1; }

warnings=$(groff -ww -z -man "$page" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

sections=$(sed -n 's/^\.SH  *//p' "$page" | tr -d '"' | paste -sd '|')
want="NAME|SYNOPSIS|DESCRIPTION|OPTIONS|KEYS|FILES|ENVIRONMENT|EXIT STATUS|BUGS|SEE ALSO|LICENSE"
[ "$sections" = "$want" ] || fail "sections: $sections, want $want"

text=$(groff -man -Tascii -P-cbou "$page" 2>/dev/null)
# The part of the rendered page from heading $1 to the next heading.
section() { awk -v h="$1" '/^[A-Z][A-Z ]*$/ { on = ($0 == h) } on' <<< "$text"; }
usage=$("$kyv" --help) || fail "kyv --help failed"
for option in $(grep -oE -- '(^| )--?[a-zA-Z]+' <<< "$usage" | tr -d ' ' | sort -u); do
  section OPTIONS | grep -qF -- "$option" || fail "OPTIONS does not name $option"
done
keys=$(sed -n '/^Keys:/,/^$/p' <<< "$usage" |
  grep -oE 'Ctrl-[A-Za-z]+|PageUp|PageDown|Home|End|Up|Down|Enter|Esc|\?' | sort -u)
[ -n "$keys" ] || fail "no keys found in kyv --help"
for key in $keys; do
  section KEYS | grep -qF -- "$key" || fail "KEYS does not name $key"
done
echo "1 passed, 0 failed"
