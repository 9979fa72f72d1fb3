# bash completion for kestrano-query: options, region names and formats.

# Region names that begin with the word being completed, in any letter case,
# as the program takes them. After an opening quote, readline keeps the
# quote and closes it behind the name, so the name goes bare; unquoted, its
# blank is escaped, so that the name stays one word.
_kestrano_query_regions()
{
    local word=$1 quoted= name
    case $word in
        \"* | \'*) quoted=1 word=${word:1} ;;
    esac
    local IFS=$'\n'
    for name in 'USA East' 'USA West' 'South America' Europe Asia Australia 'Middle East' Africa 'All world'; do
        [[ ${name,,} == "${word,,}"* ]] || continue
        if [ -n "$quoted" ]; then
            COMPREPLY+=("$name")
        else
            COMPREPLY+=("${name// /\\ }")
        fi
    done
}

_kestrano_query()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    # bash splits --region=Eu at the equals sign: the option is two words back,
    # or one while nothing follows the sign yet.
    if [ "$cur" = = ]; then
        cur=
    elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi
    COMPREPLY=()
    case $prev in
        --region)
            _kestrano_query_regions "$cur"
            return ;;
        --format)
            COMPREPLY=($(compgen -W 'text csv json jsonl' -- "${cur,,}"))
            return ;;
        --master|--map|--timeout|--retries|--max-pages|--max-servers)
            return ;; # a value of the user's own
    esac
    COMPREPLY=($(compgen -W '--help --version --master --region --secure --map --linux --not-empty
        --not-full --empty --whitelisted --all --timeout --retries --max-pages --max-servers --format
        --quiet --verbose' -- "$cur"))
}
complete -F _kestrano_query kestrano-query
