# bash completion for quorvel-cli. The program itself says which words fit where the
# cursor is (quorvel-cli --complete WORD...), from the same declarations its help
# and its parser come from, so the completion is that of the program installed.
# Where it offers nothing (a file, a device), bash completes file names.
_quorvel_cli()
{
    local cur words cword
    if declare -F _get_comp_words_by_ref >/dev/null; then
        # bash-completion's own reading of the line, which keeps "rfc2217://host:port"
        # one word.
        _get_comp_words_by_ref -n =: cur words cword
    else
        words=("${COMP_WORDS[@]}")
        cword=$COMP_CWORD
    fi
    local IFS=$'\n'
    COMPREPLY=($("${words[0]}" --complete "${words[@]:1:cword}" 2>/dev/null))
}
complete -o default -F _quorvel_cli quorvel-cli
