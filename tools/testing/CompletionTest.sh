#!/usr/bin/env bash
# The bash completions of kestrano-query and kestrano-master, as bash runs
# them: each row is a command line being typed and what completion offers.
# Prints "N passed, N failed" and fails on any failure. The programs give
# the names of their options, from the list their help is made of.
#
#   bash tools/testing/CompletionTest.sh QUERY_COMPLETION MASTER_COMPLETION QUERY MASTER
set -u
source "$1"
source "$2"
query_options=$("$3" --list-options | grep -e '^--') || { echo "FAIL: $3 --list-options"; exit 1; }
master_options=$("$4" --list-options | grep -e '^--') || { echo "FAIL: $4 --list-options"; exit 1; }
cd "$(mktemp -d)" && touch servers.txt servers.old 'my servers.txt' 'my  old list' && mkdir lists

passed=0 failed=0
# expect LINE WANTED...: completes the last word of LINE and compares the offers.
# Words are split at blanks, and "--option=value" at the sign, as bash splits them.
expect() {
    local line=$1 word
    shift
    local typed=()
    read -r -a typed <<<"$line"
    COMP_WORDS=()
    for word in "${typed[@]}"; do
        if [[ $word == --*=* ]]; then
            COMP_WORDS+=("${word%%=*}" =)
            [ -n "${word#*=}" ] && COMP_WORDS+=("${word#*=}")
        else
            COMP_WORDS+=("$word")
        fi
    done
    [[ $line == *' ' ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.*-F ([^ ]+).*/\1/')
    "$function"
    local got wanted
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd '|')
    wanted=$(printf '%s\n' "$@" | sort | paste -sd '|')
    if [ "$got" = "$wanted" ]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: '$line' offered '$got', wanted '$wanted'"
    fi
}

# Every long option a program has, and no other, after "--".
expect 'kestrano-query --' $query_options
expect 'kestrano-master --' $master_options
expect 'kestrano-query --reg' --region
expect 'kestrano-query --max-' --max-pages --max-servers
expect 'kestrano-query --region Eu' Europe
expect 'kestrano-query --region Mi' 'Middle\ East'
expect 'kestrano-query --region A' Asia Australia Africa 'All\ world'
expect 'kestrano-query --region eu' Europe
expect 'kestrano-query --region=Eu' Europe
expect 'kestrano-query --region=mIDDLE' 'Middle\ East'
expect 'kestrano-query --region=' 'USA\ East' 'USA\ West' 'South\ America' Europe Asia Australia 'Middle\ East' \
    Africa 'All\ world'
# After an opening quote the name goes bare: readline keeps the quote and
# closes it behind the name ("Middle East"); an escaped blank would stay
# inside the quotes, and the program would be given "Middle\ East".
expect 'kestrano-query --region "Mi' 'Middle East'
expect "kestrano-query --region 'all" 'All world'
expect 'kestrano-query --region="usa' 'USA East' 'USA West'
expect 'kestrano-query --format ' csv json jsonl text
expect 'kestrano-query --format JS' json jsonl
expect 'kestrano-query --format=c' csv
expect 'kestrano-query --q' --quiet
expect 'kestrano-query --master ' ''
expect 'kestrano-query --map ' ''
expect 'kestrano-master --l' --listen
expect 'kestrano-master --c' --check
expect 'kestrano-master serv' servers.old servers.txt
expect 'kestrano-master l' lists
expect 'kestrano-master my' 'my servers.txt' 'my  old list'
expect 'kestrano-master --listen ' ''
expect 'kestrano-master --m' --max-send --metrics
expect 'kestrano-master --metrics ' ''
expect 'kestrano-master --rate' --rate --rate-prefix
expect 'kestrano-master --rate-prefix ' ''
expect 'kestrano-master --max-send ' ''
expect 'kestrano-master --t' --threads
expect 'kestrano-master --threads ' ''

complete -p kestrano-query kestrano-master >/dev/null || { echo "FAIL: not registered"; failed=$((failed + 1)); }
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
