# bash completion for tunevox-cli: its commands and each command's options, read from the
# tool's own help (so that they follow the tool), the values of options that take a choice,
# MP3 files where a track's PATH is asked, folders where a folder is, and the character sets
# that --tag-charset takes.

# The names --tag-charset takes (the tool also takes their usual aliases).
_tunevox_cli_charsets="ISO-8859-1 Windows-1250 Windows-1251 Windows-1252 KOI8-R ISO-8859-2 ISO-8859-7 Shift-JIS GBK Big5"

# The commands, as the lines "  NAME ..." of the commands part of the usage name them.
_tunevox_cli_commands()
{
    "$1" help 2>/dev/null | sed -n '/^commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\).*/\1/p' | uniq
}

# The options a command's help names, one a line, each with what follows it when that is its
# value: "--json", "--limit N", "--by audio|tags", "--id3v2=present|always|never".
_tunevox_cli_options()
{
    "$1" help "$2" 2>/dev/null |
        grep -oE -- '--[a-z0-9][a-z0-9-]*(=[a-z0-9|]+| [A-Z]+\b| [a-z0-9]+(\|[a-z0-9]+)+)?' | sort -u
    echo --help
}

_tunevox_cli()
{
    local cur prev words cword split
    _init_completion -s || return
    local tool=${words[0]}

    # The command is the first word after the options that come before it.
    local i=1 command=""
    while ((i < cword)); do
        case ${words[i]} in
            --db | --tag-charset) ((i += 2)) && continue ;;
            -*) ;;
            *) command=${words[i]} && break ;;
        esac
        ((i++))
    done

    if [[ -z $command ]]; then
        case $prev in
            --db) _filedir lgo && return ;;
            --tag-charset) COMPREPLY=($(compgen -W "$_tunevox_cli_charsets" -- "$cur")) && return ;;
        esac
        $split && return
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "--db --tag-charset --help --version" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$(_tunevox_cli_commands "$tool")" -- "$cur"))
        fi
        return
    fi

    # The words after the command: options (until "--") and the arguments given so far.
    local options usage_line
    options=$(_tunevox_cli_options "$tool" "$command")
    local arguments=0 ended=false j
    for ((j = i + 1; j < cword; j++)); do
        if ! $ended && [[ ${words[j]} == -- ]]; then
            ended=true
        elif ! $ended && [[ ${words[j]} == -* ]]; then
            # An option that takes a value takes the next word with it.
            usage_line=$(grep -E -- "^${words[j]} " <<<"$options" | head -n 1)
            [[ -n $usage_line && ${words[j]} != *=* ]] && ((j++))
        else
            ((arguments++))
        fi
    done

    # The value of an option: its choices, a folder, a file, or nothing to offer.
    if ! $ended && [[ $prev == --field ]]; then
        COMPREPLY=($(compgen -W "title artist album comment" -- "$cur"))
        return
    fi
    if ! $ended && [[ $prev == -* ]]; then
        usage_line=$(grep -E -- "^$prev[ =]" <<<"$options" | grep -E '[ =][a-zA-Z0-9]' | head -n 1)
        if [[ -n $usage_line ]]; then
            local value=${usage_line#"$prev"}
            value=${value:1}
            case $value in
                *\|*) COMPREPLY=($(compgen -W "${value//|/ }" -- "$cur")) ;;
                FOLDER | BASE | DIR) _filedir -d ;;
                FILE | PATH) _filedir ;;
            esac
            return
        fi
    fi
    $split && return

    if ! $ended && [[ $cur == -* ]]; then
        local names
        names=$(sed -E 's/[ =].*//' <<<"$options" | sort -u)
        names=$(while read -r name; do
            if grep -qE -- "^$name=" <<<"$options"; then echo "$name="; else echo "$name"; fi
        done <<<"$names")
        COMPREPLY=($(compgen -W "$names" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace 2>/dev/null
        return
    fi

    # The arguments: what each command asks for in turn; a track's PATH everywhere else.
    case $command in
        help) ((arguments == 0)) && COMPREPLY=($(compgen -W "$(_tunevox_cli_commands "$tool")" -- "$cur")) ;;
        scan) ((arguments == 0)) && _filedir -d ;;
        case)
            if ((arguments == 0)); then
                local ways
                ways=$("$tool" help case 2>/dev/null | sed -n 's/^  case \([a-z|]*\) .*/\1/p')
                COMPREPLY=($(compgen -W "${ways//|/ }" -- "$cur"))
            else
                _filedir mp3
            fi
            ;;
        search | show | edit | tag-from-name | replace)
            local asked=1
            [[ $command == replace ]] && asked=2
            [[ $command == show || $command == edit ]] && asked=0
            if ((arguments >= asked)); then
                [[ $command == search ]] || _filedir mp3
            fi
            ;;
        pending | history | undo | duplicates | check) ;;
        *) _filedir mp3 ;;
    esac
} && complete -F _tunevox_cli tunevox-cli
