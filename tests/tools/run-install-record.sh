#!/usr/bin/env bash
# scripts/run.sh without --user or --system installs where the record of the last install says.
# A record whose user has since been removed must not make every later run fail (a chown to a
# name that is gone): the bundle goes into the ~/.vst3 of whoever runs it, and the record is
# written anew. A record whose user still exists keeps its folder.
# The packages, the build and the headless host are stand-ins: this is about the install step.
# Usage: run-install-record.sh SOURCE-ROOT WORK-FOLDER
set -uo pipefail
root=$1 work=$2
rm -rf "$work" && mkdir -p "$work/bin" "$work/build/Dravenholt.vst3/Contents/x86_64-linux" \
  "$work/build/tools/vsthost"
echo module > "$work/build/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so"
# Every package is installed and the build is done: deps.sh and cmake have nothing to do.
printf '#!/bin/sh\nprintf "install ok installed"\n' > "$work/bin/dpkg-query"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
printf '#!/bin/sh\necho "vsthost $*"\n' > "$work/build/tools/vsthost/vsthost"
chmod +x "$work/bin/dpkg-query" "$work/bin/cmake" "$work/build/tools/vsthost/vsthost"

# A name no account has, and the account running the test.
gone=zel-removed-user-4711
getent passwd "$gone" > /dev/null && { echo "a user $gone exists; pick another name"; exit 1; }
self=$(id -un)

status=0
# recorded owner | recorded folder | where the bundle must go | the owner the new record names
cases=(
  "$gone|$work/removed/.vst3|$work/home/.vst3|"
  "$self|$work/kept/.vst3|$work/kept/.vst3|$self"
)
for c in "${cases[@]}"; do
  IFS='|' read -r owner recorded want wantOwner <<< "$c"
  rm -rf "$work/home" "$work/kept" "$work/removed"
  mkdir -p "$work/home/.local/state/Dravenholt"
  printf '%s\n%s\n' "$recorded" "$owner" > "$work/home/.local/state/Dravenholt/last-install"
  out=$(env -u XDG_STATE_HOME HOME="$work/home" PATH="$work/bin:$PATH" \
        bash "$root/scripts/run.sh" --build "$work/build" 2>&1)
  rc=$?
  record=$(cat "$work/home/.local/state/Dravenholt/last-install")
  if [ "$rc" != 0 ]; then
    printf 'recorded owner %s: run.sh failed (%s):\n%s\n' "$owner" "$rc" "$out"
    status=1
  elif [ ! -f "$want/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so" ]; then
    printf 'recorded owner %s: no bundle in %s:\n%s\n' "$owner" "$want" "$out"
    status=1
  elif [ "$record" != "$(printf '%s\n%s' "$want" "$wantOwner")" ]; then
    printf 'recorded owner %s: the new record is\n%s\n' "$owner" "$record"
    status=1
  elif ! grep -q "^vsthost $want/Dravenholt.vst3 " <<< "$out"; then
    printf 'recorded owner %s: the host did not run the bundle in %s:\n%s\n' "$owner" "$want" "$out"
    status=1
  fi
done
[ "$status" = 0 ] && echo "run.sh installs where the record says, or for a removed user where a first install goes (${#cases[@]} cases)"
exit "$status"
