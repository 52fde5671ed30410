#!/usr/bin/env bash
# veilmark-cli.exe under wine64, through real files and pipes: names with non-ASCII letters are
# the names written on disk, pages with CR LF and 0x1A bytes pass byte for byte, and pages
# locked by the .exe open with the Linux build and the reverse (classic pages byte-identical).
# Usage: cli_under_wine.sh names|bytes|cross VEILMARK_CLI_EXE [LINUX_VEILMARK_CLI]
# Run by scripts/wine-ctest.sh (WINEPREFIX set). `cross` exits 77 (skipped) without a Linux build.
set -uo pipefail
what=$1 exe=$(realpath "$2") linux=${3:+$(realpath -m "$3")}
wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine=wine64
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
export VEILMARK_TEST_PASSWORD=correct-horse-battery-staple
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# Strong pages with the fewest key derivation rounds allowed: Wine's derivation is slow, and
# what is tested here is names and bytes, not the rounds.
rounds() { [ "$1" = lock ] && [[ " $* " != *" --classic "* ]] && echo --iterations 100000; }
win() { "$wine" "$exe" "$@" $(rounds "$@") --password-env VEILMARK_TEST_PASSWORD; }
lin() { "$linux" "$@" $(rounds "$@") --password-env VEILMARK_TEST_PASSWORD; }
same() { cmp -s "$1" "$2" || fail "$3: $1 and $2 differ"; }
nothing_left() { # no temporary file of a write is left anywhere below the folder
  local left; left=$(find "$1" -name '.veilmark-*.part')
  [ -z "$left" ] || fail "temporary files left: $left"
}

page() { printf '<!doctype html><html><head><meta charset="utf-8"><title>%s</title></head><body><p>%s</p></body></html>\n' "$1" "$2"; }

case $what in
names)
  page Café "Grüße aus Köln" > café.html
  win lock café.html || fail "lock café.html"
  [ -f café-locked.html ] || fail "café-locked.html is not on disk: $(ls)"
  win unlock café-locked.html || fail "unlock café-locked.html"
  same café.html café-locked-unlocked.html "café.html round trip"

  mkdir -p site-ü/unter-ä
  page Größe "ß" > site-ü/größe.html
  page Ärger "ä" > site-ü/unter-ä/ärger.html
  printf 'Ünïcödé\n' > site-ü/unter-ä/notiz-ö.txt
  win lock site-ü -r -o gesperrt-ö >/dev/null || fail "lock the folder site-ü"
  for name in größe.html unter-ä/ärger.html unter-ä/notiz-ö.txt; do
    [ -f "gesperrt-ö/$name" ] || fail "gesperrt-ö/$name is not on disk: $(find gesperrt-ö)"
  done
  grep -q 'Größe' gesperrt-ö/größe.html && fail "gesperrt-ö/größe.html holds its text in the clear"
  win unlock gesperrt-ö -r -o offen >/dev/null || fail "unlock the folder gesperrt-ö"
  diff -r site-ü offen >/dev/null || fail "the folder's round trip differs: $(diff -rq site-ü offen)"
  nothing_left .
  ;;
bytes)
  # CR LF, a lone CR, 0x1A (the C runtime's end of a text file) and bytes after it.
  printf '<html><body>\r\none\r\ntwo\rthree\x1a four\x1a\r\n\x1a</body></html>\r\n' > crlf.html
  win lock - -o - < crlf.html > locked.html || fail "lock through standard input and output"
  win unlock - -o - < locked.html > opened.html || fail "unlock through standard input and output"
  same crlf.html opened.html "CR LF and 0x1A through the standard streams"
  win lock crlf.html -o locked-file.html || fail "lock a file"
  win unlock locked-file.html -o opened-file.html || fail "unlock a file"
  same crlf.html opened-file.html "CR LF and 0x1A through files"
  # An existing output is refused without --force and replaced in one step with it.
  cp locked-file.html before.html
  win lock crlf.html -o locked-file.html 2>/dev/null && fail "an existing output was replaced without --force"
  same before.html locked-file.html "the refused output"
  win lock crlf.html -o locked-file.html --force || fail "lock with --force"
  cmp -s before.html locked-file.html && fail "--force left the old output"
  win unlock locked-file.html -o - | cmp -s - crlf.html || fail "the replaced output does not open"
  nothing_left .
  ;;
cross)
  [ -x "$linux" ] || { echo "no Linux veilmark-cli at '$linux': skipped"; exit 77; }
  printf '<html><body>\r\nSchlüssel\x1a\r\n</body></html>' > page.html
  win lock page.html -o by-exe.html || fail "the .exe locks"
  lin unlock by-exe.html -o - | cmp -s - page.html || fail "the Linux build does not open the .exe's page"
  lin lock page.html -o by-linux.html || fail "the Linux build locks"
  win unlock by-linux.html -o - | cmp -s - page.html || fail "the .exe does not open the Linux build's page"
  win lock --classic page.html -o classic-exe.html || fail "the .exe locks classic"
  lin lock --classic page.html -o classic-linux.html || fail "the Linux build locks classic"
  same classic-exe.html classic-linux.html "classic pages of both builds"
  mkdir -p site/sub && cp page.html site/ && page Innen "ü" > site/sub/innen.html
  win lock site -r -o site-exe >/dev/null || fail "the .exe locks a folder"
  lin unlock site-exe -r -o site-back >/dev/null || fail "the Linux build unlocks the .exe's folder"
  diff -r site site-back >/dev/null || fail "the folder locked by the .exe opens differently"
  ;;
*) echo "unknown part: $what" >&2; exit 2 ;;
esac
[ "$failures" -eq 0 ] && echo "$what: passed"
exit $((failures > 0))
