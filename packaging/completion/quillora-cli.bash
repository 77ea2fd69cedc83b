# bash completion for quillora-cli: subcommands, their options and the global options as
# "quillora-cli --help" and "quillora-cli SUBCOMMAND --help" list them; files where a
# subcommand takes local files or locations.

_quillora_cli()
{
    local cur prev words cword
    _init_completion || return

    local globals="--json --home --port --timeout --no-progress --help --version"
    local subcommands="list boxes stat type exists fs df link-info member-info mode-time cp
        mv send mkdir rm ln search chat chat-history box members device help"

    # Values of the global options.
    case $prev in
        --home)
            _filedir -d
            return
            ;;
        --port|--timeout|--member|--host)
            return
            ;;
    esac

    # The subcommand: the first word that is neither an option nor an option's value.
    local i sub="" subindex=0
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --home|--port|--timeout)
                ((i++))
                ;;
            --)
                ;;
            -*)
                ;;
            *)
                sub=${words[i]}
                subindex=$i
                break
                ;;
        esac
    done

    if [[ -z $sub ]]; then
        if [[ $cur == -* ]]; then
            COMPREPLY=($(compgen -W "$globals" -- "$cur"))
        else
            COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
        fi
        return
    fi

    local opts=""
    case $sub in
        list) opts="--nested" ;;
        boxes) opts="--open --closed --nested" ;;
        cp) opts="-r -R --recursive --overwrite -f --keep-both --skip -n" ;;
        mv) opts="--overwrite -f --keep-both --skip -n" ;;
        send) opts="--keep-both --skip" ;;
        rm) opts="-r -R --recursive" ;;
        ln) opts="--unique --replace" ;;
        chat-history) opts="--member" ;;
        members)
            if ((cword == subindex + 1)); then
                COMPREPLY=($(compgen -W "add remove" -- "$cur"))
                return
            fi
            ;;
        help)
            COMPREPLY=($(compgen -W "$subcommands" -- "$cur"))
            return
            ;;
        box)
            if ((cword == subindex + 1)); then
                COMPREPLY=($(compgen -W "list create rename open close order delete" -- "$cur"))
                return
            fi
            [[ ${words[subindex + 1]} == create ]] && opts="--open"
            ;;
        device)
            if ((cword == subindex + 1)); then
                COMPREPLY=($(compgen -W "mode ssids radio signal survey name members gateway version" -- "$cur"))
                return
            fi
            case ${words[subindex + 1]} in
                members) opts="--skip-mode" ;;
                version) opts="--device --host" ;;
                radio)
                    if ((cword == subindex + 3)); then
                        COMPREPLY=($(compgen -W "on off" -- "$cur"))
                        return
                    fi
                    ;;
                mode)
                    if ((cword == subindex + 3)); then
                        COMPREPLY=($(compgen -W "0 1" -- "$cur"))
                        return
                    fi
                    ;;
            esac
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$opts $globals" -- "$cur"))
        return
    fi
    case $sub in
        cp|mv|send)
            # Local files; a member's location is MEMBER:PATH, typed as is.
            _filedir
            ;;
        *)
            if ((cword == subindex + 1)); then
                case $sub in
                    list|boxes|stat|type|exists|fs|df|link-info|member-info|mode-time|mkdir|rm|ln|search)
                        COMPREPLY=($(compgen -W "local" -- "$cur"))
                        ;;
                esac
            fi
            ;;
    esac
} &&
    complete -F _quillora_cli quillora-cli
