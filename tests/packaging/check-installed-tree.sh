#!/bin/sh
# Installs a build into a scratch root as a package would (prefix /usr) and checks that the
# executable, the desktop entry, the icon and the metainfo land where the desktop looks for
# them, under one application id, and that they name each other; and that the manual page, the
# copyright and the changelog land where Debian looks for them.
#   check-installed-tree.sh CMAKE BUILD_DIR SCRATCH_ROOT APP_ID PROJECT_VERSION
set -eu
cmake=$1 build=$2 root=$3 id=$4 version=$5

rm -rf "$root"
DESTDIR="$root" "$cmake" --install "$build" --prefix /usr >/dev/null

failed=0
fail() {
  echo "FAIL: $*"
  failed=1
}

bin=$root/usr/bin/pelmatic
entry=$root/usr/share/applications/$id.desktop
icon=$root/usr/share/icons/hicolor/scalable/apps/$id.svg
metainfo=$root/usr/share/metainfo/$id.metainfo.xml
manual=$root/usr/share/man/man1/pelmatic.1.gz
doc=$root/usr/share/doc/pelmatic

[ -x "$bin" ] || fail "no executable at /usr/bin/pelmatic"
for f in "$entry" "$icon" "$metainfo" "$manual" "$doc/copyright" "$doc/changelog.Debian.gz"; do
  [ -f "$f" ] || fail "not installed: ${f#"$root"}"
done
[ "$failed" -eq 0 ] || exit 1

# The compressed files are whole gzip streams; the manual page names the program.
gzip -dc "$manual" | grep -q '^pelmatic \\- ' || fail "the manual page does not name pelmatic"
gzip -t "$doc/changelog.Debian.gz" || fail "the changelog is not a whole gzip file"

# The entry starts the installed executable by name and shows the installed icon.
grep -qx 'Exec=pelmatic' "$entry" || fail "the desktop entry's Exec is not pelmatic"
grep -qx "Icon=$id" "$entry" || fail "the desktop entry's Icon is not $id"
# The metainfo is found by its id, launches the entry and names the executable.
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $id.desktop"
grep -q '<binary>pelmatic</binary>' "$metainfo" || fail "the metainfo does not provide pelmatic"
# Software centres show the newest release as the version: it must be this one.
newest=$(grep -o '<release [^>]*version="[^"]*"' "$metainfo" | head -n 1 | sed 's/.*version="//; s/"$//')
[ "$newest" = "$version" ] ||
  fail "the metainfo's newest release is '$newest', the project is $version: add a <release>"
[ "$failed" -eq 0 ] || exit 1

if ! command -v appstreamcli >/dev/null 2>&1; then
  echo "appstreamcli is not installed: the layout is right, its validation skipped"
  exit 77
fi
exec appstreamcli validate-tree --no-net --strict --explain "$root"
