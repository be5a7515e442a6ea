#!/usr/bin/env bash
# The run command's refusals of the headless host's options, wherever they stand among its
# arguments: each names the option and the command that takes it, and none is mistaken for a
# second input file. run.sh runs from a copy of the clone's scripts whose package step stops it,
# so that a case it fails to refuse installs and builds nothing; it has a home of its own.
# Usage: run-options.sh SOURCE-FOLDER WORK-FOLDER
set -uo pipefail
source=$1 work=$2
rm -rf "$work" && mkdir -p "$work/home" "$work/clone/scripts" "$work/clone/product"
cp "$source/scripts/run.sh" "$work/clone/scripts/"
cp "$source/product/FactoryBank.txt" "$work/clone/product/"
printf '%s\n' 'zel_install_deps() { echo "run.sh went on to install and build" >&2; exit 99; }' \
  > "$work/clone/scripts/deps.sh"
run=$work/clone/scripts/run.sh

# arguments | exit status | what it must say (a fixed string). Status 99 is the stub's: the
# arguments were taken and run.sh went on.
touch "$work/in.wav"
host="is an option of the headless host"
cases=(
  "IN.wav -o OUT.wav|2|-o $host"
  "-o OUT.wav IN.wav|2|-o $host"
  "IN.wav --program 3|2|--program $host"
  "IN.wav --param 2=0.5|2|--param $host"
  "IN.wav --block 64|2|--block $host"
  "IN.wav --rate 44100|2|--rate $host"
  "IN.wav --save-state s.vstpreset|2|--save-state $host"
  "IN.wav --load-state s.vstpreset|2|--load-state $host"
  "IN.wav --64 --no-run-loop|2|--no-run-loop $host"
  "IN.wav -o|2|-o $host"
  "--list|2|Dravenholt.vst3 --list"
  "--measure|2|Dravenholt.vst3 --measure"
  "--measure --instances 4|2|Dravenholt.vst3 --measure"
  "--instances 4 IN.wav|2|Dravenholt.vst3 --measure"
  "--editor --loop-thread|2|Dravenholt.vst3 --editor --loop-thread"
  "--editor --cycles 20|2|Dravenholt.vst3 --editor --loop-thread"
  "A.wav B.wav|2|run.sh: one input file only"
  "in.wav --preset 0|99|went on to install"
)
status=0
for entry in "${cases[@]}"; do
  IFS='|' read -r args code want <<< "$entry"
  # shellcheck disable=SC2086 # the arguments split on spaces on purpose
  err=$(cd "$work" && HOME="$work/home" XDG_STATE_HOME="$work/home/state" bash "$run" $args 2>&1 >/dev/null)
  got=$?
  if [ "$got" != "$code" ] || ! grep -qF -- "$want" <<< "$err"; then
    printf 'run.sh %s: exit status %s, wanted %s and "%s"; it said:\n%s\n' "$args" "$got" "$code" "$want" "$err"
    status=1
  elif [[ $want == *"$host" ]] && ! grep -q "vsthost/vsthost .*Dravenholt.vst3" <<< "$err"; then
    printf 'run.sh %s: the refusal names no command that takes the option:\n%s\n' "$args" "$err"
    status=1
  fi
done
[ "$status" = 0 ] && echo "run.sh took all ${#cases[@]} cases as it should"
exit "$status"
