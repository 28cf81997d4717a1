#!/bin/bash
# Compiler launcher: runs a compile through ccache ("$1" is ccache, the rest its command).
#
# A compile that makes a precompiled header (-o *.gch) also writes "<header>.gch.sum": a hash of
# what the header is made from, namely the command with this clone's root left out and the text
# of every file the compiler read, in the order it read them. With CCACHE_PCH_EXTSUM the objects
# that use the header are cached under that hash instead of the header's bytes. Those bytes differ
# from one compile of the same header to the next (the compiler seeds some values at random), so
# a clone that compiled the header itself, or got it from the cache while another clone's build
# folder holds an older compile, would otherwise miss every test object that another clone
# compiled.
out=""
dep=""
prev=""
for arg in "$@"; do
  case "$prev" in
    -o) out=$arg ;;
    -MF) dep=$arg ;;
  esac
  prev=$arg
done
case "$out" in
  *.gch) ;;
  *) exec "$@" ;;
esac

set -o pipefail
rm -f "$out.sum"
"$@" || exit $?
[ -n "$dep" ] && [ -f "$dep" ] || { echo "CompileLauncher.sh: no dependency file for $out" >&2; exit 1; }
{
  printf '%s\n' "$@" | awk -v root="$CCACHE_BASEDIR" '
    { line = $0
      if (root != "") while ((i = index(line, root)) > 0)
        line = substr(line, 1, i - 1) substr(line, i + length(root))
      print line }'
  sed -e '1s/^[^:]*://' -e 's/\\$//' "$dep" | tr ' ' '\n' | awk 'NF && !seen[$0]++' |
    xargs -d '\n' cat
} | sha256sum | cut -d ' ' -f 1 > "$out.sum.tmp" && mv "$out.sum.tmp" "$out.sum"
