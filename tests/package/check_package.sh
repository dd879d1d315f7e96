#!/bin/bash
# check_package.sh BUILD_DIR DESKTOP_PROGRAM ICON_DIR: runs `cpack -G DEB` on
# the build tree BUILD_DIR into a scratch directory and checks the package:
# the two programs side by side and hardened, the desktop entry and its icons at their
# real sizes, the helper's polkit action, the control fields and declared
# dependencies, a helper that runs, and no error from lintian (its warnings
# are printed). Exit status 77 when DESKTOP_PROGRAM is "none" or not built,
# or a tool is missing. The identity the package must carry is the
# program's own, read from the identity header generated in BUILD_DIR.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: check_package.sh BUILD_DIR DESKTOP_PROGRAM ICON_DIR" >&2
  exit 2
fi
build=$1 program=$2 icons=$3
if [ "$program" = none ] || [ ! -x "$program" ]; then
  echo "skipped: the desktop program is not built in $build"
  exit 77
fi
identity_header=$build/desktop/generated/identity.h
# The text of the constant $1 (e.g. kVersion) in the generated header.
identity() {
  sed -n "s/^inline constexpr std::string_view $1 = \"\\(.*\\)\";\$/\\1/p" "$identity_header"
}
KV_PACKAGE_NAME=$(identity kPackageName) KV_VERSION=$(identity kVersion)
KV_DESCRIPTION=$(identity kPackageDescription) KV_IDENTIFIER=$(identity kIdentifier)
for value in KV_PACKAGE_NAME KV_VERSION KV_DESCRIPTION KV_IDENTIFIER; do
  [ -n "${!value}" ] || { echo "FAIL: no $value in $identity_header" >&2; exit 1; }
done
for tool in cpack dpkg-deb lintian python3 readelf; do
  command -v "$tool" >/dev/null || { echo "skipped: needs $tool"; exit 77; }
done

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  exit 1
}

work=$(mktemp -d /tmp/kv-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work/out" --config "$build/CPackConfig.cmake") >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -n 20 "$work/cpack.log")"

arch=$(dpkg --print-architecture)
deb=$work/out/${KV_PACKAGE_NAME}_${KV_VERSION}_$arch.deb
[ -f "$deb" ] || fail "no $(basename "$deb") among: $(ls "$work/out")"

# --- control fields -------------------------------------------------------

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "$KV_PACKAGE_NAME" ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$KV_VERSION" ] || fail "Version: $(field Version)"
[ "$(field Description | head -n 1)" = "$KV_DESCRIPTION" ] ||
  fail "Description synopsis: $(field Description | head -n 1)"

# The package names of a relation field, one per line, versions dropped.
names_of() { field "$1" | tr ',|' '\n\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | sed '/^$/d'; }
depends=$(names_of Depends)
for pkg in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libsodium23 libbrotli1 iproute2 wireguard-tools pkexec; do
  grep -qxF "$pkg" <<<"$depends" || fail "Depends lacks $pkg: $(field Depends)"
done
grep -qxF libayatana-appindicator3-1 <<<"$(names_of Recommends)" ||
  fail "Recommends lacks the indicator library: $(field Recommends)"

# --- contents ---------------------------------------------------------------

dpkg-deb -c "$deb" >"$work/contents"
dpkg-deb -x "$deb" "$work/root"
# "perms owner path" for every regular file, the leading "./" dropped.
awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $1, $2, $6 }' "$work/contents" >"$work/files"
bad_owner=$(awk '$2 != "root/root"' "$work/files")
[ -z "$bad_owner" ] || fail "files not owned by root: $bad_owner"

path_of() { awk -v n="$1" '{ k = split($3, p, "/"); if (p[k] == n) print $3 }' "$work/files"; }
desktop_bin=$(path_of kavelstrom)
helper_bin=$(path_of kavelstrom-tunnel)
[ "$(wc -l <<<"$desktop_bin")" = 1 ] && [ -n "$desktop_bin" ] || fail "not exactly one kavelstrom: [$desktop_bin]"
[ "$(wc -l <<<"$helper_bin")" = 1 ] && [ -n "$helper_bin" ] || fail "not exactly one kavelstrom-tunnel: [$helper_bin]"
# The desktop program looks for the helper in its own directory.
[ "$(dirname "$desktop_bin")" = "$(dirname "$helper_bin")" ] ||
  fail "the programs are not side by side: $desktop_bin, $helper_bin"
for f in "$desktop_bin" "$helper_bin"; do
  grep -qE "^-rwxr-xr-x root/root $f\$" "$work/files" || fail "$f is not a 0755 program: $(grep " $f\$" "$work/files")"
done
# A user's /usr/bin/kavelstrom must reach the program, symlink or not.
if [ "$(dirname "$desktop_bin")" != usr/bin ]; then
  grep -qE " \./usr/bin/kavelstrom -> " "$work/contents" || fail "no usr/bin/kavelstrom"
fi

# The shipped helper runs (status needs no root and changes nothing).
status=$("$work/root/$helper_bin" status) || fail "the packaged helper does not run"
[[ "$status" == up || "$status" == down ]] || fail "packaged helper status: $status"

# --- hardening ----------------------------------------------------------------

# Both programs as shipped: position-independent, every relocation resolved
# at start (so that RELRO can make them read-only), stack canaries.
# (Each output is read whole: `grep -q` on a pipe would end readelf early,
# and pipefail would take that for a failure.)
for f in "$desktop_bin" "$helper_bin"; do
  elf=$work/root/$f
  header=$(readelf -hW "$elf") dynamic=$(readelf -dW "$elf") segments=$(readelf -lW "$elf")
  symbols=$(readelf --dyn-syms -W "$elf")
  grep -qE '^ *Type: +DYN ' <<<"$header" || fail "$f is not position-independent: $(grep Type: <<<"$header")"
  grep -qE '\(FLAGS_1\) +Flags:.* PIE( |$)' <<<"$dynamic" || fail "$f is no PIE: $(grep FLAGS <<<"$dynamic")"
  grep -qE '\(BIND_NOW\)|\(FLAGS\) .*BIND_NOW|\(FLAGS_1\) +Flags:.* NOW( |$)' <<<"$dynamic" ||
    fail "$f is not linked with BIND_NOW: $(grep FLAGS <<<"$dynamic")"
  grep -qE '^ *GNU_RELRO ' <<<"$segments" || fail "$f has no RELRO segment"
  grep -qE ' __stack_chk_fail(@|$)' <<<"$symbols" || fail "$f has no stack protector"
done

# The desktop entry starts the program and names an icon the package has.
entries=$(awk '$3 ~ /^usr\/share\/applications\/[^/]+\.desktop$/ { print $3 }' "$work/files")
[ "$(wc -l <<<"$entries")" = 1 ] && [ -n "$entries" ] || fail "not exactly one desktop entry: [$entries]"
entry=$work/root/$entries
grep -qx '\[Desktop Entry\]' "$entry" || fail "$entries has no [Desktop Entry] group"
grep -qxE 'Type=Application' "$entry" || fail "$entries is not an application"
exec_line=$(sed -n 's/^Exec=//p' "$entry")
exec_prog=${exec_line%% *}
[[ "$exec_prog" == kavelstrom || "$exec_prog" == "/$desktop_bin" || "$exec_prog" == /usr/bin/kavelstrom ]] ||
  fail "Exec= does not start kavelstrom: $exec_line"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -n "$icon" ] || fail "$entries names no icon"

# Every icon of desktop/icons is shipped under the entry's icon name, in the
# hicolor directory of its real size.
python3 - "$work/root" "$icon" "$icons" <<'PY' || fail "icons: see above"
import os, struct, sys
root, name, source = sys.argv[1:]
hicolor = os.path.join(root, "usr/share/icons/hicolor")
shipped = {}
for d, _, files in os.walk(hicolor):
    for f in files:
        if f == name + ".png":
            p = os.path.join(d, f)
            shipped[open(p, "rb").read()] = os.path.relpath(p, hicolor)
ok = True
for f in ("32x32.png", "128x128.png", "128x128@2x.png", "icon.png"):
    data = open(os.path.join(source, f), "rb").read()
    w, h = struct.unpack(">II", data[16:24])
    where = shipped.get(data)
    if where is None:
        print(f"icons: {f} is not shipped as {name}.png", file=sys.stderr); ok = False
    elif where != f"{w}x{h}/apps/{name}.png":
        print(f"icons: {f} ({w}x{h}) is shipped at {where}", file=sys.stderr); ok = False
sys.exit(0 if ok else 1)
PY

# --- polkit action ---------------------------------------------------------

# pkexec picks an action by the exact path it is asked to run; without one of
# our own it asks for the administrator's password on every connect and every
# disconnect, in a dialog that names only a path.
policies=$(awk '$3 ~ /^usr\/share\/polkit-1\/actions\/[^/]+\.policy$/ { print $3 }' "$work/files")
[ "$(wc -l <<<"$policies")" = 1 ] && [ -n "$policies" ] || fail "not exactly one polkit action file: [$policies]"
grep -qE "^-rw-r--r-- root/root $policies\$" "$work/files" || fail "$policies is not 0644: $(grep " $policies\$" "$work/files")"
# Well-formed, and valid against polkit's own DTD where polkitd put it.
if command -v xmllint >/dev/null; then
  dtd=/usr/share/polkit-1/policyconfig-1.dtd
  valid=()
  [ ! -f "$dtd" ] || valid=(--dtdvalid "$dtd")
  xmllint --noout --nonet "${valid[@]}" "$work/root/$policies" 2>"$work/xmllint" ||
    fail "$policies does not parse${valid:+ against $dtd}: $(cat "$work/xmllint")"
fi
python3 - "$work/root/$policies" "/$helper_bin" "$KV_IDENTIFIER.tunnel" <<'PY' || fail "polkit action: see above"
import sys
import xml.etree.ElementTree as ET
path, helper, action_id = sys.argv[1:]
try:
    root = ET.parse(path).getroot()
except ET.ParseError as e:
    sys.exit(f"polkit action: {path} is not well-formed XML: {e}")
problems = []
actions = root.findall("action") if root.tag == "policyconfig" else []
if len(actions) != 1:
    sys.exit(f"polkit action: want one action under policyconfig, found {len(actions)} under {root.tag}")
action = actions[0]
if action.get("id") != action_id:
    problems.append(f"action id {action.get('id')!r}")
message = " ".join((action.findtext("message") or "").split())
if "kavelstrom" not in message or "tunnel" not in message:
    problems.append(f"message {message!r} does not name the kavelstrom tunnel")
paths = [a.text for a in action.findall("annotate") if a.get("key") == "org.freedesktop.policykit.exec.path"]
if paths != [helper]:
    problems.append(f"exec.path {paths} is not the packaged helper {helper}")
want = {"allow_any": "auth_admin", "allow_inactive": "auth_admin", "allow_active": "auth_admin_keep"}
got = {k: action.findtext(f"defaults/{k}") for k in want}
if got != want:
    problems.append(f"defaults {got}, want {want}")
for p in problems:
    print(f"polkit action: {p}", file=sys.stderr)
sys.exit(1 if problems else 0)
PY

# --- lintian ---------------------------------------------------------------

set +e
lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>"$work/lintian.err"
lintian_rc=$?
set -e
if grep -q '^E: ' "$work/lintian"; then
  fail "lintian reports errors:
$(cat "$work/lintian")"
fi
[ "$lintian_rc" = 0 ] || fail "lintian failed ($lintian_rc): $(cat "$work/lintian.err")"
echo "lintian warnings:"
grep '^W: ' "$work/lintian" || echo "(none)"
echo "ok: $(basename "$deb")"
