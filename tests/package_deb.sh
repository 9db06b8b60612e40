#!/usr/bin/env bash
# The Debian package as an administrator meets it: made by CPack from the built tree, checked by
# lintian (where it is installed) without an error or a warning, installed
# with apt-get, its desktop files in place and valid, the installed program started (offscreen)
# and stopped, then removed with nothing of it left. The package is removed also when a check
# fails.
#   tests/package_deb.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
for tool in cpack dpkg-shlibdeps apt-get desktop-file-validate appstreamcli; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (tools/setup installs it)"
done
installed() { dpkg-query -W -f='${Status}' tresolino 2>/dev/null | grep -q 'ok installed'; }
installed && fail "tresolino is installed already; this test would remove it"

app_id=example.kelvarinth.tresolino
work=$(mktemp -d)
pid=""
cleanup() {
  status=$?
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  if installed; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tresolino \
      >/dev/null || status=1
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT

(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >cpack.log) ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/tresolino_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in qt6-translations-l10n libqt6widgets6 libsodium23 libarchive13 libsqlite3-0 libcurl4; do
  [[ $depends == *"$needed"* ]] || fail "the package does not depend on $needed"
done

if command -v lintian >/dev/null; then
  # Silent: lintian prints nothing when it finds no error and no warning.
  findings=$(lintian --fail-on error,warning "$deb" 2>"$work/lintian.log") ||
    { echo "$findings"; cat "$work/lintian.log"; fail "lintian found errors or warnings"; }
  [ -z "$findings" ] || { echo "$findings"; fail "lintian is not silent"; }
  echo "lintian: no errors, no warnings"
else
  echo "lintian is not installed (tools/setup installs it): the package is not linted"
fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  -o DPkg::Lock::Timeout=300 "$deb" >/dev/null
installed || fail "apt-get did not install the package"
files=(/usr/bin/tzo /usr/bin/tzo-reg /usr/libexec/tresolino/tzo-changer
  "/usr/share/applications/$app_id.desktop" "/usr/share/metainfo/$app_id.metainfo.xml"
  /usr/share/man/man1/tzo.1.gz /usr/share/man/man1/tzo-reg.1.gz
  /usr/share/doc/tresolino/copyright /usr/share/doc/tresolino/changelog.gz)
for size in 16 22 24 32 48 64 128 256; do
  files+=("/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${files[@]}"; do
  [ -f "$file" ] || fail "$file is missing"
done
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null
[ -f "$(dpkg -L qt6-translations-l10n | grep '/qtbase_de.qm$')" ] || fail "qtbase_de.qm is missing"

# The installed program starts in a fresh home, shows its window after the splash and runs
# until it is stopped.
mkdir -p "$work/home"
env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=offscreen /usr/bin/tzo \
  >"$work/tzo.log" 2>&1 &
pid=$!
for _ in $(seq 50); do
  [ -f "$work/home/.local/share/tresolino/registry.sqlite3" ] && break
  sleep 0.2
done
sleep 3
kill -0 "$pid" 2>/dev/null || { cat "$work/tzo.log"; fail "the installed tzo ended by itself"; }
[ -d "$work/home/.local/share/tresolino/drive_c" ] || fail "the installed tzo made no prefix"
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 tresolino >/dev/null
installed && fail "the package is still installed"
left=()
while read -r path; do
  [ -e "$path" ] && [ ! -d "$path" -o "$path" = /usr/libexec/tresolino ] && left+=("$path")
done < <(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')
((${#left[@]} == 0)) || fail "left behind: ${left[*]}"
echo "package_deb: $(basename "$deb") installed, started, removed"
