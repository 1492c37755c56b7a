#!/usr/bin/env bash
# Installs the build into a temporary folder (as `cmake --install` and the Debian package
# do) and checks what a desktop expects there: check-install.sh <build folder>
set -euo pipefail
build="$(cd "${1:?usage: check-install.sh <build folder>}" && pwd)"
root="$(mktemp -d)"
trap 'rm -rf "$root"' EXIT
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null
usr="$root/usr"
fail() { echo "install: $*" >&2; exit 1; }

for f in bin/meridiax bin/meridiax-cli share/meridiax/tada.wav share/applications/meridiax.desktop \
         share/icons/hicolor/scalable/apps/meridiax.svg share/icons/hicolor/48x48/apps/meridiax.png \
         share/icons/hicolor/128x128/apps/meridiax.png share/icons/hicolor/256x256/apps/meridiax.png \
         share/man/man1/meridiax-cli.1.gz share/doc/meridiax/copyright; do
  [ -s "$usr/$f" ] || fail "$f is not installed"
done
# The menu entry as the desktop's tools read it, naming an installed program and icon.
desktop-file-validate "$usr/share/applications/meridiax.desktop" || fail "meridiax.desktop is not valid"
grep -qx 'Exec=meridiax %F' "$usr/share/applications/meridiax.desktop" || fail "the menu entry starts something else, or without the files"
grep -q '^MimeType=.*image/vnd.dxf' "$usr/share/applications/meridiax.desktop" || fail "the menu entry names no file types it opens"
grep -q '^Comment=.*UTM' "$usr/share/applications/meridiax.desktop" || fail "the menu entry does not say it moves to UTM"
grep -qx 'Icon=meridiax' "$usr/share/applications/meridiax.desktop" || fail "the menu entry names another icon"
for size in 48 128 256; do
  identify -format '%wx%h' "$usr/share/icons/hicolor/${size}x${size}/apps/meridiax.png" | grep -qx "${size}x${size}" \
    || fail "the ${size}x${size} icon has another size"
done
# The manual page renders and documents both subcommands and their options.
page="$(MANWIDTH=100 man -l "$usr/share/man/man1/meridiax-cli.1.gz" 2>/dev/null)"
for word in "meridiax-cli" "probe" "transform" "--rechts-field" "--output-dir" "DESCRIPTION" "EXAMPLES" \
            "EXIT STATUS" "--to utm32 plan.dxf" "--to utm32 --output-dir utm archiv"; do
  grep -q -- "$word" <<<"$page" || fail "the manual page does not mention $word"
done
# NAME and DESCRIPTION say both moves: to the neighbouring strip, and to and from ETRS89/UTM.
for section in NAME DESCRIPTION; do
  awk -v s="$section" '$0 == s {on = 1; next} /^[A-Z]/ {on = 0} on' <<<"$page" | tr -s ' \n' ' ' |
    grep -q "strip.*to and from ETRS89/UTM" || fail "the manual page's $section does not say that it moves to and from ETRS89/UTM"
done
awk '$0 == "EXIT STATUS" {on = 1; next} /^[A-Z]/ {on = 0} on' <<<"$page" | tr -s ' \n' ' ' |
  grep -q "^ *0 when every file is done.* 1 when a file failed.* 2 for a mistake of the call" ||
  fail "the manual page's EXIT STATUS does not name the codes"
# Said once, not again under every subcommand.
flat="$(tr -s ' \n' ' ' <<<"$page")"
[ "$(grep -o "130 when interrupted" <<<"$flat" | wc -l)" = 1 ] || fail "the manual page gives the exit status more than once"
[ "$(grep -o "refuses to replace" <<<"$flat" | wc -l)" = 1 ] ||
  fail "the manual page says more than once how targets are replaced"
grep -q "MIT License" "$usr/share/doc/meridiax/copyright" || fail "the licence is not the project's"
echo "install: programs, menu entry, icons, manual page, sound and licence in place"
