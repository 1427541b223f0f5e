# bash completion for ferrylog-cli                                  -*- shell-script -*-

_ferrylog_cli() {
    local cur prev words cword split
    _init_completion -s || return

    # Each command with its options; a new command adds one line. Values are completed by
    # option below, whatever the command: --app takes an app name, options naming a pack
    # take a .zip file.
    local -A options=(
        [stats]="--app --json --help"
        [list]="--app --search --json --help"
        [export]="--app --ids -o --output --json --help"
        [inspect]="--json --help"
        [import]="--app --target --dry-run --json --help"
        [imports]="--app --json --help"
        [undo]="--app --dry-run --json --help"
        [move]="--app --history-only --dry-run --json --help"
        [verify]="--app --target --json --help"
    )

    case $prev in
        --app)
            COMPREPLY=($(compgen -W "claude codex" -- "$cur"))
            return
            ;;
        -o | --output)
            _filedir zip
            return
            ;;
        --target)
            _filedir -d
            return
            ;;
        --search | --ids)
            return
            ;;
    esac
    $split && return

    local command="" i
    for ((i = 1; i < cword; i++)); do
        if [[ -v options[${words[i]}] ]]; then
            command=${words[i]}
            break
        fi
    done

    if [[ -z $command ]]; then
        COMPREPLY=($(compgen -W "${!options[*]} --help --version" -- "$cur"))
    elif [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "${options[$command]}" -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
    elif [[ $command == inspect || $command == import || $command == verify ]]; then
        _filedir zip
    elif [[ $command == move ]]; then
        _filedir -d
    fi
} &&
    complete -F _ferrylog_cli ferrylog-cli

# ex: filetype=sh
