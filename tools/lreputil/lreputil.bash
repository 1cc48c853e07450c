# bash completion for lreputil
#
# Completes commands, options and option values: directories for --registry-root,
# focus names under the registry root, job section keys for --section, setting
# names and job fields (asked of the tool: `lreputil __complete`), and for the reg
# commands the keys and value names read from the registry
# that the command line names so far (the tool reads them, changing nothing).

# The keys that extend the word being completed: each section (NAME.properties)
# and each directory that may hold more, below <root>/<focus>/.
_lreputil_keys() {
    local top=$1 typed=${cur#\~} dir="" entry name key
    [[ $typed == */* ]] && dir=${typed%/*}
    for entry in "$top${dir:+/$dir}"/*; do
        name=${entry##*/}
        if [[ -d $entry && ! -L $entry ]]; then
            key="~${dir:+$dir/}$name/"
        elif [[ $name == *.properties ]]; then
            key="~${dir:+$dir/}${name%.properties}"
        else
            continue
        fi
        [[ $key == "$cur"* || $key == "~$cur"* ]] && COMPREPLY+=("$key")
    done
    [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == */ ]] && compopt -o nospace 2>/dev/null
}

_lreputil() {
    local cur prev words cword
    _init_completion || return

    local global="--registry-root --focus --client-name --log -v --verbose --log-level --json
        --show-password --help --version"
    local job_selection="--request --lun --ids --section --job-id --copy-id --type-id --app-id
        --mount --client-id --app-guid --name-suffix --snap --backup-type"
    # Options that take a value: the value is no command word.
    local valued="--registry-root|--focus|--client-name|--log|--log-level|--request|--lun|--section"
    valued+="|--copy-id|--type-id|--app-id|--mount|--job-id|--client-id|--app-guid|--name-suffix"
    valued+="|--snap|--backup-type|--normalize|--host|--where|--missing|--format|--key|-o|--output|--level|--since|--until|--function"
    valued+="|-n|--lines"

    # The registry that the command line names so far.
    local root=/etc/HarbinexRegistry/Velmora/ focus=Instance001 i
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            --registry-root) root=${words[i + 1]} ;;
            --focus) focus=${words[i + 1]} ;;
        esac
    done
    root=${root%/}

    case $prev in
        --registry-root) _filedir -d; return ;;
        --key) _lreputil_keys "$root/$focus"; return ;;
        --log | --lun | -o | --output) _filedir; return ;;
        --format) mapfile -t COMPREPLY < <(compgen -W "table tsv json jsonl" -- "$cur"); return ;;
        --focus)
            local entry
            for entry in "$root"/*/; do
                entry=${entry%/}
                entry=${entry##*/}
                [[ $entry == "$cur"* && $entry != "*" ]] && COMPREPLY+=("$entry")
            done
            return ;;
        --section) _lreputil_keys "$root/$focus"; return ;;
        --where | --missing)
            local fields
            fields=$("${words[0]}" __complete fields 2>/dev/null)
            if [[ $prev == --where ]]; then
                fields=$(printf '%s=\n' $fields)
                compopt -o nospace 2>/dev/null
            fi
            mapfile -t COMPREPLY < <(compgen -W "$fields" -- "$cur")
            return ;;
    esac
    [[ $prev == @($valued) ]] && return

    # The command words given so far, options and their values left out.
    local command=()
    for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == -* ]] && continue
        [[ ${words[i - 1]} == @($valued) ]] && continue
        command+=("${words[i]}")
    done

    local words_for
    case "${command[*]}" in
        "") words_for="job host reg find export import diff metrics log demo $global" ;;
        job) words_for="show setup get set block-size member db-path list watch" ;;
        host) words_for="ndmp map" ;;
        reg) words_for="get set list unset path check" ;;
        "job get") words_for=$("${words[0]}" __complete settings 2>/dev/null) ;;
        "job set") words_for=$("${words[0]}" __complete writable-settings 2>/dev/null) ;;
        "job show") words_for="$job_selection --show-origin $global" ;;
        "job get "*) words_for="$job_selection --show-origin --value -z --null $global" ;;
        "job set "*) words_for="$job_selection --create --new --where --missing --all --dry-run $global" ;;
        "job setup") words_for="$job_selection --create $global" ;;
        "job member") words_for="$job_selection --normalize --strip-prefix $global" ;;
        "job db-path") words_for="$job_selection --create --record --new $global" ;;
        "job list"*) words_for="--where --missing --format $global" ;;
        job\ *) words_for="$job_selection $global" ;;
        "host ndmp"*) words_for="--host $global" ;;
        "host map"*) words_for="--create $global" ;;
        "reg get" | "reg set" | "reg list" | "reg unset" | "reg path" | "reg check")
            if [[ $cur != -* ]]; then
                _lreputil_keys "$root/$focus"
                return
            fi
            words_for="$global" ;;
        "reg get "* | "reg set "* | "reg unset "*)
            if [[ ${#command[@]} -eq 3 && $cur != -* ]]; then
                local name
                while IFS= read -r name; do
                    [[ $name == "$cur"* ]] && COMPREPLY+=("$name")
                done < <("${words[0]}" --registry-root "$root" --focus "$focus" reg list \
                    "${command[2]}" --names 2>/dev/null)
                return
            fi
            case ${command[1]} in
                get) words_for="--value -z --null $global" ;;
                set) words_for="--int --raw --value-stdin --create --dry-run $global" ;;
                *) words_for="--dry-run --missing-ok $global" ;;
            esac ;;
        "reg path"*) words_for="--value -z --null $global" ;;
        "reg list"*) words_for="--names $global" ;;
        "reg check"*) words_for="--fix $global" ;;
        log*)
            if [[ $cur != -* ]]; then
                _filedir
                return
            fi
            words_for="--job-id --level --since --until --function -n --lines -f --follow $global" ;;
        find*) words_for="--key -i --ignore-case $global" ;;
        metrics*) words_for="-o --output $global" ;;
        export*) words_for="$job_selection --key --all $global" ;;
        import* | diff*)
            if [[ $cur != -* ]]; then
                _filedir
                return
            fi
            [[ ${command[0]} == import ]] && words_for="--dry-run --replace --create $global" ||
                words_for="$global" ;;
        *) words_for="$global" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words_for" -- "$cur")
} &&
    complete -F _lreputil lreputil
