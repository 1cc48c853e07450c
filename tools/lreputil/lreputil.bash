# bash completion for lreputil
_lreputil() {
    local cur prev words cword
    _init_completion || return

    local global="--registry-root --focus --client-name --log -v --verbose --log-level --json
        --show-password --help --version"
    local job_selection="--request --lun --ids --copy-id --type-id --app-id --mount --job-id
        --client-id --app-guid --name-suffix --snap --backup-type"
    local settings="chkpt force-full no-data-read no-data-send mount-point vol-guid snap-guid
        snap-path db-path job-id conformance-job-id last-job-id bytes-sent"

    case $prev in
        --registry-root) _filedir -d; return ;;
        --log | --lun) _filedir; return ;;
    esac

    # The command words given so far, options and their values left out.
    local i command=()
    for ((i = 1; i < cword; i++)); do
        case ${words[i]} in
            -*) ;;
            *) case ${words[i - 1]} in
                   --registry-root | --focus | --client-name | --log | --log-level | --request | \
                       --lun | --copy-id | --type-id | --app-id | --mount | --job-id | \
                       --client-id | --app-guid | --name-suffix | --snap | --backup-type | \
                       --normalize) ;;
                   *) command+=("${words[i]}") ;;
               esac ;;
        esac
    done

    local words_for
    case "${command[*]}" in
        "") words_for="job host reg demo $global" ;;
        job) words_for="show setup get set block-size member db-path list" ;;
        host) words_for="ndmp map" ;;
        reg) words_for="get set list unset path check" ;;
        "job get" | "job set") words_for="$settings" ;;
        "job show") words_for="$job_selection --show-origin $global" ;;
        "job get "*) words_for="$job_selection --show-origin --value -z --null $global" ;;
        "job set "*) words_for="$job_selection --create $global" ;;
        "job setup") words_for="$job_selection --create $global" ;;
        "job member") words_for="$job_selection --normalize --strip-prefix $global" ;;
        "job db-path") words_for="$job_selection --create --record $global" ;;
        job\ *) words_for="$job_selection $global" ;;
        "host ndmp"*) words_for="--host $global" ;;
        "host map"*) words_for="--create $global" ;;
        "reg get"*) words_for="--value -z --null $global" ;;
        "reg set"*) words_for="--int --value-stdin --create $global" ;;
        "reg path"*) words_for="--value -z --null $global" ;;
        "reg check"*) words_for="--fix $global" ;;
        *) words_for="$global" ;;
    esac
    mapfile -t COMPREPLY < <(compgen -W "$words_for" -- "$cur")
} &&
    complete -F _lreputil lreputil
