#!/usr/bin/env bash
# The manual pages: each renders without a single warning, and each names every option that its
# program's own usage text names, so that an option added to a program is not left out of its
# page.
#
# Usage: man_test.sh MAN_DIR CONSOLE SIM
#   MAN_DIR  docs/man;  CONSOLE, SIM  the built Mirx_ISP_Console and mirx-sim
set -uo pipefail

man_dir=$1
console=$2
sim=$3
failures=0

fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Options as roff writes them: every '-' as '\-'.
roff_word() {
    printf '%s' "${1//-/\\-}"
}

# Checks one page against the option words of its program's usage text ($2).
check_page() {
    local page=$1 usage=$2 warnings word count=0
    [[ -r $page ]] || {
        fail "$page is missing"
        return
    }
    warnings=$(groff -ww -z -man "$page" 2>&1) || fail "groff ended with status $? on $page"
    [[ -z $warnings ]] || fail "groff warns about $page:"$'\n'"$warnings"
    for word in $(grep -oE '(^|[ (])--?[A-Za-z][A-Za-z0-9-]*|(^|[ (])-\?' <<<"$usage" |
        tr -d ' (' | sort -u); do
        count=$((count + 1))
        grep -qF -- "$(roff_word "$word")" "$page" || fail "$page does not name $word"
    done
    ((count >= 10)) || fail "only $count option words found in the usage text for $page"
}

console_usage=$("$console" -?) || fail "$console -? ended with status $?"
check_page "$man_dir/Mirx_ISP_Console.1" "$console_usage"
sim_usage=$("$sim" --help) || fail "$sim --help ended with status $?"
check_page "$man_dir/mirx-sim.1" "$sim_usage"

if ((failures)); then
    echo "$failures failure(s)"
    exit 1
fi
echo "both manual pages render without warnings and name every option of their usage text"
