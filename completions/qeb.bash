# bash completion for qeb: commands, each command's options, their values.
_qeb()
{
    local cur prev cmd
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    local commands="pack unpack test list info scan extract findkey replace"

    if [[ $COMP_CWORD -eq 1 ]]; then
        COMPREPLY=($(compgen -W "$commands help -h --help -V --version" -- "$cur"))
        return
    fi
    cmd=${COMP_WORDS[1]}
    if [[ $cmd == help ]]; then
        [[ $COMP_CWORD -eq 2 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
        return
    fi

    case $prev in
        -m|--method)
            COMPREPLY=($(compgen -W "1 2" -- "$cur"))
            return ;;
        -l|--level)
            COMPREPLY=($(compgen -W "fast best max" -- "$cur"))
            return ;;
        -C|--directory)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        --pad)
            COMPREPLY=($(compgen -W "zero" -- "$cur"))
            return ;;
        -o|--output|--undo|--restore)
            COMPREPLY=($(compgen -f -- "$cur"))
            return ;;
        -i|--offset|-k|--key|-d|--history|-j|--jobs|--max-depth|--max-output|--max-files|--fit|--slot)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        local opts
        case $cmd in
            pack) opts="-m --method -k --key -l --level --fit -j --jobs -o --output -c --stdout -f --force -q --quiet" ;;
            unpack) opts="-i --offset -k --key -d --history -m --method -o --output -c --stdout -f --force -q --quiet -v --verbose" ;;
            test) opts="-i --offset -k --key -d --history -m --method --json -q --quiet -v --verbose" ;;
            list) opts="-i --offset --json" ;;
            info) opts="-i --offset" ;;
            scan) opts="--verify -k --key --json -q --quiet" ;;
            extract) opts="-C --directory -k --key --find-keys -j --jobs -r --recursive --max-depth --max-output --max-files -f --force -n --skip-existing --json -q --quiet -v --verbose" ;;
            findkey) opts="-i --offset -d --history -m --method --json -q --quiet" ;;
            replace) opts="-i --offset -m --method -k --key -l --level --slot --pad --undo --dry-run --restore --json -q --quiet" ;;
        esac
        COMPREPLY=($(compgen -W "$opts -h --help" -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
}
complete -o filenames -o bashdefault -F _qeb qeb
