# bash completion for kestrano-query: options, region names and formats.

_kestrano_query()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    case $prev in
        --region)
            # Names with blanks come back escaped, so that each is one word.
            local IFS=$'\n'
            COMPREPLY=($(compgen -W $'USA East\nUSA West\nSouth America\nEurope\nAsia\nAustralia\nMiddle East\nAfrica\nAll world' -- "$cur"))
            COMPREPLY=("${COMPREPLY[@]// /\\ }")
            return ;;
        --format)
            COMPREPLY=($(compgen -W 'text json' -- "$cur"))
            return ;;
        --master|--map|--timeout|--retries|--max-pages|--max-servers)
            return ;; # a value of the user's own
    esac
    COMPREPLY=($(compgen -W '--help --version --master --region --secure --map --linux --not-empty
        --not-full --empty --whitelisted --all --timeout --retries --max-pages --max-servers --format
        --verbose' -- "$cur"))
}
complete -F _kestrano_query kestrano-query
