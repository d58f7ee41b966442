#!/usr/bin/env bash
# The completions of tunevox-cli against the built tool, in a scratch folder: bash's called as
# bash calls it (the line split into words at blanks and '=', the cursor at its end), and
# zsh's (the _tunevox-cli beside it) with its calls of compadd and _files caught:
#   test_completion.sh BASH_COMPLETION_FILE TOOL_FOLDER
# Each case is a line typed and exactly the words offered for its last word.
# Exits 77 (skipped) in a build folder where the tool was not built.
set -uo pipefail
completion="$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
[ -x "$2/tunevox-cli" ] || { echo "tunevox-cli is not built in $2"; exit 77; }
export PATH="$(cd "$2" && pwd):$PATH"
[ -f /usr/share/bash-completion/bash_completion ] || { echo "bash-completion is not installed"; exit 1; }
source /usr/share/bash-completion/bash_completion
source "$completion"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
mkdir -p music/A
touch music/A/x.mp3 music/y.MP3 notes.txt a.lgo -- -odd.mp3

# The words offered for the last word of the line $1, sorted, on one line.
offered() {
  local line="$1" word
  COMP_WORDS=()
  for word in $line; do
    while [[ $word == *=* ]]; do
      [[ -n ${word%%=*} ]] && COMP_WORDS+=("${word%%=*}")
      COMP_WORDS+=("=")
      word=${word#*=}
    done
    [[ -n $word ]] && COMP_WORDS+=("$word")
  done
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="$line"
  COMP_POINT=${#line}
  COMPREPLY=()
  _tunevox_cli
  printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' '
}

failed=0
check() {
  local got
  got="$(offered "$1")"
  if [ "$got" != "$2" ]; then
    echo "FAILED: '$1' offered '$got', not '$2'"
    failed=1
  fi
}

# Commands, and the options before them.
check "tunevox-cli d" "delete duplicates"
check "tunevox-cli h" "help history"
check "tunevox-cli --db a.lgo --tag-charset sjis s" "scan search show"
check "tunevox-cli --" "--db --help --tag-charset --version"
check "tunevox-cli --tag-charset W" "Windows-1250 Windows-1251 Windows-1252"
check "tunevox-cli --tag-charset=K" "KOI8-R"
check "tunevox-cli --db " "a.lgo music"
check "tunevox-cli help d" "delete duplicates"
# Each command's options, and the values of those that take one.
check "tunevox-cli search --" "--comment --help --json --limit"
check "tunevox-cli --db a.lgo edit music/y.MP3 --t" "--title --track"
check "tunevox-cli write --i" "--id3v2="
check "tunevox-cli write --id3v2=" "always never present"
check "tunevox-cli duplicates --by " "audio tags"
check "tunevox-cli duplicates --under " "music"
check "tunevox-cli move --to " "music"
check "tunevox-cli move --pattern " ""
check "tunevox-cli search --limit " ""
check "tunevox-cli replace --field a" "album artist"
# Arguments: MP3 files and folders where a track's PATH is asked, a folder, a way, nothing.
check "tunevox-cli play " "-odd.mp3 music"
check "tunevox-cli play music/" "music/A music/y.MP3"
check "tunevox-cli delete --yes music/A/" "music/A/x.mp3"
check "tunevox-cli play -- -" "-odd.mp3"
check "tunevox-cli scan " "music"
check "tunevox-cli case " "lower sentence spaces title upper"
check "tunevox-cli case title --field title music/" "music/A music/y.MP3"
check "tunevox-cli replace a " ""
check "tunevox-cli replace --regex a b m" "music"
check "tunevox-cli search " ""

# Every command is offered, and every word offered is a command the tool has.
commands="$(offered "tunevox-cli ")"
for command in scan search show pending edit write fill-v1 move tag-from-name replace case delete remove \
               play enqueue history undo duplicates check help; do
  [[ " $commands " == *" $command "* ]] || { echo "FAILED: command $command is not offered"; failed=1; }
done
for command in $commands; do
  tunevox-cli help "$command" >/dev/null 2>&1 || { echo "FAILED: $command is offered, but it is no command"; failed=1; }
done
# Every character set offered is one the tool takes.
for charset in $(offered "tunevox-cli --tag-charset "); do
  tunevox-cli --tag-charset "$charset" help >/dev/null 2>&1 ||
    { echo "FAILED: --tag-charset $charset is offered, but the tool refuses it"; failed=1; }
done

# The zsh completion, its calls of compadd and _files caught: what it offers for the word at
# CURRENT (zsh itself then keeps those that start with PREFIX).
zsh_offered() {
  zsh -f -c '
    compadd() { if [[ $1 == -a ]]; then print -r -- ${(P)2}; else [[ $1 == -- ]] && shift; print -r -- "$@"; fi }
    _files() { print -r -- "files $*" }
    words=("$@"); CURRENT=$#words; PREFIX=$words[-1]
    source "$0"' "$@"
}
zsh_completion="$(dirname "$completion")/_tunevox-cli"
zsh_check() {
  local got
  got="$(zsh_offered "$zsh_completion" "${@:1:$#-1}" | paste -sd ' ')"
  if [ "$got" != "${!#}" ]; then
    echo "FAILED: zsh '${*:1:$#-1}' offered '$got', not '${!#}'"
    failed=1
  fi
}
if command -v zsh >/dev/null; then
  commands_in_order="$(tunevox-cli help | sed -n '/^commands:$/,/^$/s/^  \([a-z][a-z0-9-]*\) .*/\1/p' | uniq | paste -sd ' ')"
  zsh_check tunevox-cli "" "$commands_in_order"
  zsh_check tunevox-cli --tag-charset "" "$_tunevox_cli_charsets"
  zsh_check tunevox-cli --db "" "files -g *.lgo"
  zsh_check tunevox-cli --db a.lgo search -- "--comment --json --limit --help"
  zsh_check tunevox-cli duplicates --by "" "audio tags"
  zsh_check tunevox-cli move --to "" "files -/"
  zsh_check tunevox-cli scan "" "files -/"
  zsh_check tunevox-cli play "" "files -g *.(mp3|MP3)"
  zsh_check tunevox-cli help "" "$commands_in_order"
else
  echo "zsh is not installed: its completion is not checked"
fi
exit $failed
