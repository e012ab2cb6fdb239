#!/usr/bin/env bash
# Tab completion of vidmill's command line, loaded by bash-completion from an installed tree as on the
# first Tab, and driven in a non-interactive bash: the words typed so far go in, the names offered
# come out.
#   completion_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" || { cat "$work/install.log"; exit 1; }

# A folder as a camera or a download leaves it.
mkdir -p "$work/videos/camera roll" "$work/no completions"
cd "$work/videos"
touch clip.mp4 'my clip.mp4' MVI_0001.AVI 00001.MTS 'holiday – été.mkv' song.mp3 notes.txt 'camera roll/VID_1.MP4'

# Loads the completion as bash-completion does on a Tab, then prints what it offers for the words given
# (the last one being completed), sorted, one per line.
driver='
source /usr/share/bash-completion/bash_completion
COMP_WORDBREAKS=$'"'"' \t\n"\x27><=;|&(:'"'"'
loader=$(complete -p -D) && loader=${loader#*-F } && loader=${loader%% *}
"$loader" vidmill "" vidmill
registered=$(complete -p vidmill) || exit 3
[[ $registered == *" -F "* ]] || exit 4
function=${registered#*-F } && function=${function%% *}
COMP_WORDS=("$@")
COMP_CWORD=$(($# - 1))
COMP_LINE="$*"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$function" vidmill "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
printf "%s\n" "${COMPREPLY[@]}" | LC_ALL=C sort
'
offered() {
  local locale=$1
  shift
  env -i PATH="$PATH" HOME="$work" LC_ALL="$locale" XDG_DATA_DIRS="$work/prefix/share" \
    BASH_COMPLETION_USER_DIR="$work/no completions" bash --norc --noprofile -c "$driver" bash "$@"
}

failures=0
# expect LOCALE WORD... -- NAME...: completing the last word offers exactly these names.
expect() {
  local locale=$1 words=() names=()
  shift
  while [ "$1" != -- ]; do words+=("$1"); shift; done
  shift
  names=("$@")
  local got want
  got=$(offered "$locale" "${words[@]}" 2>&1) || got="(exit $?) $got"
  want=$( ((${#names[@]})) && printf '%s\n' "${names[@]}" | LC_ALL=C sort || true)
  if [ "$got" != "$want" ]; then
    printf 'FAIL: %s, after "%s":\n  offered: %s\n  wanted:  %s\n' "$locale" "${words[*]}" \
      "${got//$'\n'/ | }" "${want//$'\n'/ | }"
    failures=$((failures + 1))
  fi
}

media=(00001.MTS MVI_0001.AVI 'camera roll' clip.mp4 'holiday – été.mkv' 'my clip.mp4' song.mp3)
# The input: media files and folders, whatever case their extension has.
expect C.UTF-8 vidmill '' -- "${media[@]}"
expect C.UTF-8 vidmill -i '' -- "${media[@]}"
expect C.UTF-8 vidmill -d '' -- "${media[@]}"
expect C.UTF-8 vidmill n -- # notes.txt is not one
expect C.UTF-8 vidmill h -- 'holiday – été.mkv'
expect C.UTF-8 vidmill "'camera roll/" -- 'camera roll/VID_1.MP4'
# In a Turkish locale too, where upper case "i" is not "I".
expect tr_TR.UTF-8 vidmill -I M -- MVI_0001.AVI
# The output: any name.
expect C.UTF-8 vidmill clip.mp4 -o '' -- "${media[@]}" notes.txt
expect C.UTF-8 vidmill -O n -- notes.txt
# Options.
expect C.UTF-8 vidmill - -- -d -i -o
expect C.UTF-8 vidmill clip.mp4 -o -- -o
# A name with a space, in quotes the user began: offered whole. (How readline quotes the names it
# inserts, and takes a name begun with a backslash or a double quote, needs an interactive shell: the
# open-with tests type it on a terminal.)
expect C.UTF-8 vidmill "'my c" -- 'my clip.mp4'

[ "$failures" = 0 ] || exit 1
echo "completion ok"
