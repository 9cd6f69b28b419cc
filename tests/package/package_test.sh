#!/usr/bin/env bash
# package_test.sh BUILD_DIR VERSION WORK_DIR
#
# Builds the Debian package from BUILD_DIR (everything in it already built)
# with cpack, unpacks it into WORK_DIR/root the way dpkg would lay it out,
# and checks what a person who installs it gets: the programs run from
# there, the workspace command works, the desktop entry and the manual pages
# pass Debian's own checkers, the icon is there in every size, and the bash
# completion and the manual page know every command of dbftool.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$3

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

rm -rf "$work"
mkdir -p "$work/out"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log" >&2
  echo "FAIL: cpack could not build the package" >&2
  exit 1
}
deb=$work/out/tessivo_${version}_amd64.deb
if [ ! -f "$deb" ]; then
  echo "FAIL: no $deb; cpack made:" >&2
  ls "$work/out" >&2
  exit 1
fi
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

# The dependencies are dpkg-shlibdeps' findings: versioned, and they include
# the libraries the programs link (not only the one named by hand).
depends=$(dpkg-deb --field "$deb" Depends)
echo "Depends: $depends"
for library in libc6 libstdc++6 libicu libqt6widgets6 libqt6gui6 libqt6core6; do
  grep -q "\b$library[0-9a-z]* (>=" <<<"$depends" || fail "Depends lacks $library (>= ...)"
done
grep -q "qt6-qpa-plugins" <<<"$depends" || fail "Depends lacks qt6-qpa-plugins"

root=$work/root
dpkg -x "$deb" "$root"
usr=$root/usr
for file in bin/dbftool bin/tessivo-converter \
            share/applications/tessivo-converter.desktop \
            share/icons/hicolor/scalable/apps/tessivo-converter.svg \
            share/man/man1/dbftool.1.gz share/man/man1/tessivo-converter.1.gz \
            share/bash-completion/completions/dbftool; do
  [ -f "$usr/$file" ] || fail "the package lacks /usr/$file"
done
# The sizes the icon theme looks in, each PNG of its own size.
for size in 16 22 24 32 48 64 128 256 512; do
  png=$usr/share/icons/hicolor/${size}x${size}/apps/tessivo-converter.png
  if [ ! -f "$png" ]; then
    fail "no ${size}x${size} icon"
  elif ! file "$png" | grep -q "PNG image data, $size x $size,"; then
    fail "$(file "$png")"
  fi
done
# Stripped, as Debian ships programs.
for program in dbftool tessivo-converter; do
  file "$usr/bin/$program" | grep -q ", stripped" || fail "/usr/bin/$program is not stripped"
done

# The programs, run from the unpacked tree: --version without a display.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/dbftool" --version)
[ "$out" = "dbftool $version" ] || fail "dbftool --version printed '$out'"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/tessivo-converter" --version 2>&1) ||
  fail "tessivo-converter --version failed"
[ "$out" = "tessivo-converter $version" ] || fail "tessivo-converter --version printed '$out'"

# A workspace made by the packaged dbftool: named, and through LYRDEX_ROOT.
"$usr/bin/dbftool" init-workspace "$work/workspace" >"$work/init.log" || fail "init-workspace failed"
for folder in template Database converted2db files2convert notConverted; do
  [ -d "$work/workspace/$folder" ] || fail "init-workspace made no $folder/"
done
"$usr/bin/dbftool" check "$work/workspace/template/songs.dbf" >"$work/check.log" ||
  fail "the blank songs table does not pass check: $(cat "$work/check.log")"
LYRDEX_ROOT=$work/workspace2 "$usr/bin/dbftool" init-workspace >/dev/null ||
  fail "init-workspace in LYRDEX_ROOT failed"
[ -f "$work/workspace2/Database/songs.dbf" ] || fail "init-workspace ignored LYRDEX_ROOT"

# The desktop entry: no error, no warning, no hint; it starts the packaged
# program and names the packaged icon.
entry=$usr/share/applications/tessivo-converter.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate: $out"
exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
[ -x "$usr/bin/$exec_program" ] || fail "the desktop entry starts $exec_program, not in /usr/bin"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -f "$usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "no 48x48 icon named $icon"

# The manual pages: no warning from man and groff, and the version in the
# footer.
for page in dbftool tessivo-converter; do
  file=$usr/share/man/man1/$page.1.gz
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$file" 2>&1 >"$work/$page.txt") ||
    fail "man could not format $page.1"
  [ -z "$warnings" ] || fail "man --warnings on $page.1: $warnings"
  grep -q "tessivo $version" "$work/$page.txt" || fail "$page.1 does not carry version $version"
  for section in NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" ENVIRONMENT FILES EXAMPLES; do
    grep -q "^$section\$" "$work/$page.txt" || fail "$page.1 has no $section section"
  done
done

# Every command of dbftool and every option of each, as its own --help lists
# them, is in the completion and in the manual page.
dbftool=$usr/bin/dbftool
commands=$("$dbftool" --help | sed -n '/^Subcommands:/,$s/^  \([a-z-]*\) .*/\1/p')
[ -n "$commands" ] || fail "no commands in dbftool --help"
complete() {
  # complete WORD...: what the completion offers for the last word.
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _dbftool
           printf "%s\n" "${COMPREPLY[@]}"' - "$usr/share/bash-completion/completions/dbftool" "$@"
}
offered=$(complete dbftool "")
for command in $commands; do
  grep -qx -- "$command" <<<"$offered" || fail "the completion does not offer the command $command"
  grep -q "^ *dbftool $command\b" "$work/dbftool.txt" || fail "the manual's synopsis lacks $command"
  options=$("$dbftool" "$command" --help | grep -o -- '--[a-z-]*' | grep -vx -- '--help' || true)
  offered_options=$(complete dbftool "$command" --)
  for option in $options; do
    grep -qx -- "$option" <<<"$offered_options" ||
      fail "the completion does not offer $option after $command"
    grep -q -- "$option" "$work/dbftool.txt" || fail "the manual does not mention $command $option"
  done
done
for option in $("$dbftool" --help | sed -n '/^Options:/,/^$/p' | grep -o -- '--[a-z-]*' | sort -u); do
  grep -qx -- "$option" <<<"$(complete dbftool --)" || fail "the completion does not offer $option"
  grep -q -- "$option" "$work/dbftool.txt" || fail "the manual does not mention $option"
done
[ "$(complete dbftool --level "")" = $'3\n4\n7\n25' ] || fail "the completion does not offer the levels"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures" >&2
  exit 1
fi
echo "the package installs and works"
