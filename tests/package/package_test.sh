#!/usr/bin/env bash
# The Debian package end to end: its contents and lintian's verdict (no
# errors), an install, the manual pages, a user's first harvest without
# init-db (the store appears in ~/.local/share/nalvex), the window starting,
# and a purge that leaves nothing behind.
#
#   tests/package/package_test.sh [PACKAGE.deb]
#
# Without a path it builds the package with scripts/package. Needs root:
# the install goes into a throwaway copy of this system (a private mount
# namespace with an overlay over /, gone when the test ends) when the
# kernel allows it, else (or with PACKAGE_TEST_IN_PLACE=1) into this system
# itself, purged afterwards (only when nalvex is not installed already). Without root it only checks the
# package's contents and says that the install was skipped.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
self="$here/$(basename "$0")"

fail() { echo "package test: FAIL: $*" >&2; exit 1; }
say() { echo "package test: $*"; }

# The files the package must hold (dpkg-deb --contents spelling).
expected_files=(
  ./usr/bin/nalvex ./usr/bin/nalvex-cli ./usr/bin/nalvex-sample-directory
  ./usr/share/nalvex/add.dat ./usr/share/nalvex/schema.sql
  ./usr/share/applications/nalvex.desktop
  ./usr/share/icons/hicolor/scalable/apps/nalvex.svg
  ./usr/share/icons/hicolor/48x48/apps/nalvex.png ./usr/share/icons/hicolor/256x256/apps/nalvex.png
  ./usr/share/doc/nalvex/copyright ./usr/share/doc/nalvex/README ./usr/share/doc/nalvex/changelog.gz
  ./usr/share/man/man1/nalvex.1.gz ./usr/share/man/man1/nalvex-cli.1.gz
  ./usr/share/man/man1/nalvex-sample-directory.1.gz
)

server_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then
    # The server runs as a child of the background subshell: both end.
    pkill -P "$server_pid" 2>/dev/null || true
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
  fi
}

# --- installed: runs as root inside the throwaway root (or this system) ---
installed_stage() {
  local deb=$1
  local log
  log=$(mktemp)
  dpkg -i "$deb" >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; fail "dpkg -i"; }
  say "installed: $(dpkg-query -W -f='${Package} ${Version} ${Status}' nalvex)"
  mapfile -t owned < <(dpkg -L nalvex)
  for f in /usr/bin/nalvex /usr/bin/nalvex-cli /usr/bin/nalvex-sample-directory; do
    [ -x "$f" ] || fail "$f is not installed"
  done
  desktop-file-validate /usr/share/applications/nalvex.desktop || fail "installed desktop entry"
  local categories
  categories=$(sed -n 's/^Categories=//p' /usr/share/applications/nalvex.desktop)
  [ "$categories" = "Office;ContactManagement;" ] || fail "desktop categories: $categories (one main category)"

  # The manual pages, as a user reads them.
  local page
  page=$(MANWIDTH=80 man -P cat nalvex-cli 2>&1) || { echo "$page" >&2; fail "man nalvex-cli"; }
  for word in "nalvex-cli" "--split-rows" "--new" ".vcf"; do
    grep -qF -- "$word" <<<"$page" || { echo "$page" >&2; fail "man nalvex-cli does not mention $word"; }
  done
  for name in nalvex nalvex-sample-directory; do
    MANWIDTH=80 man -P cat "$name" >/dev/null 2>&1 || fail "man $name"
  done
  say "man nalvex-cli: $(wc -l <<<"$page") lines; man nalvex and man nalvex-sample-directory read"

  # A user of their own: nobody, with a fresh home and nothing else in the
  # environment, so that the program finds its folders as on a desktop.
  local home
  home=$(mktemp -d /tmp/nalvex-home.XXXXXX)
  local uid=0
  if command -v setpriv >/dev/null && getent passwd nobody >/dev/null; then uid=$(id -u nobody); fi
  chown "$uid" "$home"
  as_user() {
    if [ "$uid" -ne 0 ]; then
      setpriv --reuid="$uid" --regid="$(id -g nobody)" --clear-groups \
        env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
    else
      env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
    fi
  }
  say "user: uid $uid, HOME=$home"
  local folder=$home/.local/share/nalvex
  local store=$folder/data.mdb

  local help
  help=$(as_user nalvex-cli --help)
  grep -qF "数据文件夹：$folder/" <<<"$help" || { echo "$help" >&2; fail "--help does not name $folder/"; }
  grep -qF "地区目录 /usr/share/nalvex/add.dat" <<<"$help" || fail "--help does not name the installed catalogue"
  [ ! -e "$folder" ] || fail "--help made $folder"
  local provinces
  provinces=$(as_user nalvex-cli regions | wc -l)
  [ "$provinces" -gt 0 ] || fail "regions lists nothing"
  say "regions: $provinces provinces from /usr/share/nalvex/add.dat"

  local server_out=$home/server.out
  trap stop_server EXIT
  as_user nalvex-sample-directory --port 0 >"$server_out" 2>&1 &
  server_pid=$!
  local base=""
  for _ in $(seq 100); do
    base=$(head -n1 "$server_out" 2>/dev/null || true)
    case "$base" in http://*) break ;; esac
    sleep 0.1
  done
  case "$base" in http://*) ;; *) cat "$server_out" >&2; fail "the sample directory did not start" ;; esac
  say "sample directory: $base"

  harvest() {
    as_user nalvex-cli harvest --keyword 手机 --province 江苏 --search-base "$base" \
      --company-host "${base#http://}" --pacing none --max-records 20 2>&1
  }
  local out
  out=$(harvest) || { echo "$out" >&2; fail "first harvest"; }
  echo "$out" | tail -n 3 | sed 's/^/  | /'
  grep -qF "已创建空的数据库：$store" <<<"$out" || fail "the first harvest did not say it created $store"
  [ -f "$store" ] || fail "no store at $store"
  [ "$(stat -c '%a %u' "$folder")" = "700 $uid" ] || fail "$folder is $(stat -c '%a %u' "$folder")"
  local rows
  rows=$(sqlite3 "$store" 'SELECT count(*) FROM data')
  [ "$rows" -ge 20 ] || fail "the store holds $rows rows"
  say "first harvest: store $store created, $rows rows"
  out=$(harvest) || { echo "$out" >&2; fail "second harvest"; }
  local rows2
  rows2=$(sqlite3 "$store" 'SELECT count(*) FROM data')
  [ "$rows2" -ge $((rows + 20)) ] || fail "second harvest: $rows2 rows after $rows"
  say "second harvest: store kept, $rows2 rows"
  stop_server

  # The window starts (offscreen), makes its store in NALVEX_DATA_DIR and
  # keeps running until stopped.
  local rc=0
  as_user env QT_QPA_PLATFORM=offscreen NALVEX_DATA_DIR="$home/window" timeout 5 nalvex >"$home/window.log" 2>&1 || rc=$?
  [ "$rc" -eq 124 ] || { cat "$home/window.log" >&2; fail "the window ended with $rc before it was stopped"; }
  [ -f "$home/window/data.mdb" ] || fail "the window made no store in NALVEX_DATA_DIR"
  say "window: ran until stopped, store $home/window/data.mdb made"

  dpkg --purge nalvex >"$log" 2>&1 || { cat "$log" >&2; rm -f "$log"; fail "dpkg --purge"; }
  rm -f "$log"
  local left=()
  for f in "${owned[@]}"; do
    case "$f" in /usr/share/nalvex* | /usr/bin/nalvex* | */nalvex.desktop | */nalvex.png | */nalvex.svg)
      [ ! -e "$f" ] || left+=("$f") ;;
      /usr/share/doc/nalvex* | /usr/share/man/man1/nalvex*)
      [ ! -e "$f" ] || left+=("$f") ;;
    esac
  done
  [ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
  if dpkg-query -W -f='${Status}' nalvex 2>/dev/null | grep -q 'installed'; then fail "still installed"; fi
  [ -f "$store" ] || fail "the purge removed the user's store"
  say "purged: no file of the package left under /usr; the user's store stays"
  rm -rf "$home"
}

# --- throwaway root: a private mount namespace, overlay over / ---
overlay_stage() {
  local deb=$1 work=$2
  mount -t tmpfs -o size=1g tmpfs "$work" || exit 3
  mkdir "$work/upper" "$work/work" "$work/root"
  mount -t overlay overlay -o "lowerdir=/,upperdir=$work/upper,workdir=$work/work" "$work/root" || exit 3
  for d in proc sys dev; do mount --rbind "/$d" "$work/root/$d" || exit 3; done
  mkdir -p "$work/root/tmp/nalvex-pkgtest"
  cp "$deb" "$work/root/tmp/nalvex-pkgtest/nalvex.deb"
  cp "$self" "$work/root/tmp/nalvex-pkgtest/package_test.sh"
  chroot "$work/root" /bin/bash /tmp/nalvex-pkgtest/package_test.sh --installed /tmp/nalvex-pkgtest/nalvex.deb
}

case "${1:-}" in
  --installed) installed_stage "$2"; exit 0 ;;
  --overlay) overlay_stage "$2" "$3"; exit $? ;;
esac

# --- the package file ---
if [ $# -ge 1 ]; then
  deb=$(realpath "$1")
else
  say "building the package (scripts/package)"
  deb=$("$here/../../scripts/package" | tail -n 1)
fi
[ -f "$deb" ] || fail "no package at $deb"
contents=$(dpkg-deb --contents "$deb" | awk '{print $6}')
for f in "${expected_files[@]}"; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
grep -q 'data\.mdb' <<<"$contents" && fail "the package carries a store"
outside=$(grep -v '^\./$' <<<"$contents" | grep -v '^\./usr/' || true)
[ -z "$outside" ] || fail "files outside /usr: $outside"
version=$(sed -n 's/^project(Nalvex VERSION \([0-9.]*\).*/\1/p' "$here/../../CMakeLists.txt")
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "version $(dpkg-deb --field "$deb" Version), project $version"
depends=$(dpkg-deb --field "$deb" Depends)
for lib in libqt6widgets6 libcurl4 libsqlite3-0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
say "package: $deb ($(stat -c %s "$deb") bytes, installed size $(dpkg-deb --field "$deb" Installed-Size) KiB)"
say "Depends: $depends"
say "contents: $(grep -c . <<<"$contents") entries, all under /usr"
description=$(dpkg-deb --field "$deb" Description)
for format in CSV .xlsx .vcf; do
  grep -qF "$format" <<<"$description" || fail "the description does not name $format: $description"
done

# lintian: no errors (warnings and notes are reported, not fatal).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/deps installs it)"
lintian_out=$(lintian --tag-display-limit 0 "$deb" 2>&1) || true
lintian_errors=$(grep '^E:' <<<"$lintian_out" || true)
[ -z "$lintian_errors" ] || { echo "$lintian_out" >&2; fail "lintian reports errors"; }
say "lintian: no errors ($(grep -c '^W:' <<<"$lintian_out" || true) warnings)"
grep '^W:' <<<"$lintian_out" | sed 's/^/  | /' || true

if [ "$(id -u)" -ne 0 ]; then
  say "SKIPPED the install: needs root (run as root on a throwaway machine)"
  exit 0
fi
# PACKAGE_TEST_IN_PLACE=1 skips the throwaway root (to try the other way).
# A mount namespace of its own needs a root that is a mount point (not so in
# a chroot, say): without one, the install goes into this system instead.
if [ "${PACKAGE_TEST_IN_PLACE:-0}" != 1 ] && command -v unshare >/dev/null &&
  ! unshare -m --propagation private true 2>/dev/null; then
  say "no mount namespace here; installing into this system"
elif [ "${PACKAGE_TEST_IN_PLACE:-0}" != 1 ] && command -v unshare >/dev/null; then
  rc=0
  work=$(mktemp -d /tmp/nalvex-pkgroot.XXXXXX)
  unshare -m --propagation private "$self" --overlay "$deb" "$work" || rc=$?
  rmdir "$work"
  [ "$rc" -ne 3 ] && { [ "$rc" -eq 0 ] && say "PASS (throwaway root)"; exit "$rc"; }
  say "no throwaway root here (mount namespace or overlay refused); installing into this system"
fi
if dpkg-query -W -f='${Status}' nalvex 2>/dev/null | grep -q 'install ok installed'; then
  say "SKIPPED the install: nalvex is installed on this system already and is not ours to remove"
  exit 0
fi
installed_stage "$deb"
say "PASS (this system)"
