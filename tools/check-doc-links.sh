#!/usr/bin/env bash
# Checks the relative links of Markdown files: every [text](target) that is not a web or mail address
# must name a file or folder that exists, relative to the file that holds the link, and a "#part" must
# name a heading of the target (or of the file itself for a bare "#part"), by the usual heading slug:
# lower case, punctuation dropped, spaces as hyphens.
#   tools/check-doc-links.sh FILE_OR_FOLDER...   (folders: every *.md below them)
# Prints each broken link as "file: target" and exits 1 when there is one.
set -uo pipefail

slugs() {  # the anchors of a Markdown file's headings, one per line
  grep -E '^#{1,6} ' "$1" | sed -E 's/^#+ +//; s/ +$//' | tr 'A-Z' 'a-z' |
    sed -E 's/[^a-z0-9 _-]//g; s/ /-/g'
}

files=()
for arg in "$@"; do
  if [ -d "$arg" ]; then
    while IFS= read -r f; do files+=("$f"); done < <(find "$arg" -name '*.md' | sort)
  elif [ -f "$arg" ]; then
    files+=("$arg")
  else
    echo "$arg: no such file or folder"
    exit 1
  fi
done

broken=0
for file in "${files[@]}"; do
  dir=$(dirname "$file")
  # Inline code may show link syntax as an example: leave code spans and fenced blocks out.
  while IFS= read -r target; do
    case "$target" in
      http://*|https://*|mailto:*) continue ;;
    esac
    path=${target%%#*}
    anchor=""
    if [ "$path" != "$target" ]; then anchor=${target#*#}; fi
    if [ -z "$path" ]; then
      resolved=$file
    else
      resolved=$dir/$path
    fi
    if [ ! -e "$resolved" ]; then
      echo "$file: $target (no such file)"
      broken=1
    elif [ -n "$anchor" ] && ! slugs "$resolved" | grep -qxF -- "$anchor"; then
      echo "$file: $target (no such heading)"
      broken=1
    fi
  done < <(awk '/^```/ { fenced = !fenced; next } !fenced' "$file" | sed -E 's/`[^`]*`//g' |
           grep -oE '\]\([^) ]+\)' | sed -E 's/^\]\(//; s/\)$//')
done
exit $broken
