# bash completion for kestrano-master: options, and files for the server list.

_kestrano_master()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --listen|--metrics|--page|--rate|--rate-prefix|--max-send|--threads)
            return ;; # a value of the user's own
    esac
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '--help --version --listen --metrics --page --rate --rate-prefix --max-send --threads --verbose --check' -- "$cur"))
        return
    fi
    compopt -o filenames 2>/dev/null
    # One name a line, kept whole: a name may hold blanks.
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _kestrano_master kestrano-master
