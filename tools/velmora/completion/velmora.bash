# bash completion for velmora                              -*- shell-script -*-
# Commands, subcommands and options as `velmora --help` and
# `velmora GROUP NAME --help` list them, read from the installed tool.

_velmora() {
    local cur prev words cword
    _init_completion || return

    local tool=${words[0]}
    if ((cword == 1)); then
        COMPREPLY=($(compgen -W "$("$tool" --help 2>/dev/null |
            awk '/^commands:/{on=1;next} on&&/^$/{exit} on{print $1}' | sort -u)
            --help --version" -- "$cur"))
        return
    fi
    # A command without subcommands (serve) has its summary, not a name,
    # after it: names are lower case.
    if ((cword == 2)) && [[ $cur != -* ]]; then
        COMPREPLY=($(compgen -W "$("$tool" --help 2>/dev/null |
            awk -v g="${words[1]}" '/^commands:/{on=1;next} on&&/^$/{exit} on&&$1==g&&$2~/^[a-z]+$/{print $2}')" \
            -- "$cur"))
        return
    fi

    case $prev in
        --config-file | -c | --context | --unset)
            _filedir
            return
            ;;
        --config-dir | -C | --state)
            _filedir -d
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$("$tool" "${words[1]}" "${words[2]}" --help 2>/dev/null |
            grep -oE -- '(^| )--?[A-Za-z][A-Za-z-]*' | tr -d ' ' | sort -u)" -- "$cur"))
        return
    fi
    _filedir
} &&
    complete -F _velmora velmora

# ex: filetype=sh
