#!/bin/sh
# Checks the README's reference of options against the built program: every option in the table
# of a command's section must be one that `fxhost COMMAND --help` lists, and every option the
# program lists must be in that command's table. Sections are the README's "### `fxhost CMD`"
# headings; a heading naming two commands ("### `fxhost view` and `fxhost detect`") holds the
# options of both.
#   tools/check-readme-options.sh [FXHOST] [README]
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
fxhost="${1:-$root/build/release/bin/fxhost}"
readme="${2:-$root/README.md}"
[ -x "$fxhost" ] || { echo "check-readme-options: no program $fxhost (build it first)" >&2; exit 1; }
[ -f "$readme" ] || { echo "check-readme-options: no $readme" >&2; exit 1; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT INT TERM

# Long options of the program's help, one a line, without --help. A command of a command is
# named with a dash ("farm-render" for `fxhost farm render`).
help_options() {
  # shellcheck disable=SC2046 # the dash splits the name into its words
  "$fxhost" $(echo "$1" | tr '-' ' ') --help | grep -oE '^ +(-[a-zA-Z],)?--[a-z][a-z-]*' | sed 's/.*--/--/' |
    grep -vx -- '--help' | sort -u
}

# The options in the first column of the tables under each command's heading, per command.
awk -v dir="$scratch" '
  /^##/ {
    commands = ""
    if ($0 ~ /^### `fxhost [a-z]+( [a-z]+)?`/) {
      line = $0
      while (match(line, /`fxhost [a-z]+( [a-z]+)?`/)) {
        name = substr(line, RSTART + 8, RLENGTH - 9)
        gsub(/ /, "-", name)
        commands = commands " " name
        line = substr(line, RSTART + RLENGTH)
      }
    }
    next
  }
  commands != "" && /^\| `/ {
    cell = $0
    sub(/^\| /, "", cell)
    sub(/ \|.*/, "", cell)
    while (match(cell, /--[a-z][a-z-]*/)) {
      n = split(commands, names, " ")
      for (i = 1; i <= n; ++i) print substr(cell, RSTART, RLENGTH) >> (dir "/" names[i])
      cell = substr(cell, RSTART + RLENGTH)
    }
  }
' "$readme"

status=0
found=0
for listed in "$scratch"/*; do
  [ -e "$listed" ] || continue
  command="$(basename "$listed")"
  found=1
  sort -u "$listed" -o "$listed"
  help_options "$command" > "$scratch/$command.help"
  for option in $(comm -23 "$listed" "$scratch/$command.help"); do
    echo "README: fxhost $command has no option $option" >&2
    status=1
  done
done
# A command's table may leave out only what another command's table of the same heading lists.
subcommands() {
  # shellcheck disable=SC2046
  "$fxhost" $(echo "$1" | tr '-' ' ') --help |
    awk '/^Subcommands:/ {on = 1; next} on && /^  [a-z]/ {print $1}'
}
# A command that has commands of its own is documented by them.
commands=""
for command in $(subcommands ""); do
  inner="$(subcommands "$command")"
  if [ -n "$inner" ]; then
    for each in $inner; do commands="$commands $command-$each"; done
  else
    commands="$commands $command"
  fi
done
for command in $commands; do
  [ -f "$scratch/$command" ] || { echo "README: no reference section for fxhost $(echo "$command" | tr '-' ' ')" >&2; status=1; continue; }
  for option in $(comm -13 "$scratch/$command" "$scratch/$command.help"); do
    echo "README: fxhost $command --$(echo "$option" | sed 's/^--//') is missing from its table" >&2
    status=1
  done
done
[ "$found" = 1 ] || { echo "check-readme-options: no option tables found in $readme" >&2; exit 1; }
[ "$status" = 0 ] && echo "check-readme-options: the README's options match $fxhost"
exit "$status"
