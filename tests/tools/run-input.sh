#!/usr/bin/env bash
# The run command with an input the headless host refuses (no WAV, an empty file, nothing but NaN):
# refused before the packages, the build and the install take their time, in the words of the host
# itself, as a run of it says them. run.sh runs from a copy of the clone's scripts whose package
# step stops it, with a build folder that holds the host already built (ninja finds it up to date);
# an input the host takes goes on to that step.
# Usage: run-input.sh VSTHOST BUNDLE SOURCE-FOLDER WORK-FOLDER
set -uo pipefail
vsthost=$1 bundle=$2 source=$3 work=$4
rm -rf "$work" && mkdir -p "$work/home" "$work/clone/scripts" "$work/clone/product" "$work/build/tools/vsthost"
cp "$source/scripts/run.sh" "$work/clone/scripts/"
cp "$source/product/FactoryBank.txt" "$work/clone/product/"
printf '%s\n' 'zel_install_deps() { echo "run.sh went on to install and build" >&2; exit 99; }' \
  > "$work/clone/scripts/deps.sh"
ln -s "$vsthost" "$work/build/tools/vsthost/vsthost"
printf '%s\n' 'build vsthost: phony' > "$work/build/build.ninja"
run=$work/clone/scripts/run.sh
cd "$work" || exit 1
export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_STATE_HOME="$work/home/state"

# Little-endian fields of a WAV header.
le() { local v=$1 n=$2 i; for (( i = 0; i < n; ++i )); do printf '%b' "\\x$(printf %02x $(( (v >> (8 * i)) & 255 )))"; done; }
# A mono 32-bit float WAV of FRAMES samples, each the 4 bytes given as escapes.
float_wav() {
  local frames=$1 sample=$2 i
  printf 'RIFF'; le $(( 36 + 4 * frames )) 4; printf 'WAVEfmt '; le 16 4; le 3 2; le 1 2; le 48000 4; le 192000 4
  le 4 2; le 32 2; printf 'data'; le $(( 4 * frames )) 4
  for (( i = 0; i < frames; ++i )); do printf '%b' "$sample"; done
}
float_wav 4800 '\x00\x00\xc0\x7f' > all-nan.wav
float_wav 4800 '\x00\x00\x80\x3e' > quarter.wav
float_wav 0 '' > no-frames.wav
echo "a note, not a sound" > notes.txt
: > empty.wav

status=0
for input in notes.txt empty.wav no-frames.wav all-nan.wav; do
  # What the host says of it in a run of its own, without the lines of its report.
  want=$("$vsthost" "$bundle" "$input" 2>&1 > /dev/null)
  err=$(bash "$run" "$input" --build "$work/build" 2>&1 > /dev/null)
  got=$?
  if [ "$got" != 1 ] || [ "$err" != "$want" ] || [ -z "$want" ]; then
    printf 'run.sh %s: exit status %s, wanted 1 and what the host says:\n%s\nit said:\n%s\n' "$input" "$got" "$want" "$err"
    status=1
  fi
done
# A named pipe cannot be read twice: refused as one before the check reads it, even while its
# writer waits (the check would take what the writer gives, leaving the run nothing).
mkfifo pipe.wav
{ cat quarter.wav > pipe.wav; } 2> /dev/null &
writer=$!
err=$(timeout 60 bash "$run" pipe.wav --build "$work/build" 2>&1 > /dev/null)
got=$?
want="run.sh: pipe.wav is a pipe or a device, not a file: a run reads its input twice (to check it before anything is built, then to process it)"
if [ "$got" != 1 ] || [ "$err" != "$want" ]; then
  printf 'run.sh pipe.wav: exit status %s, wanted 1 and:\n%s\nit said:\n%s\n' "$got" "$want" "$err"
  status=1
fi
# The writer, still waiting for a reader, is freed by one.
timeout 10 cat pipe.wav > /dev/null
wait "$writer" 2> /dev/null
err=$(bash "$run" quarter.wav --build "$work/build" 2>&1 > /dev/null)
got=$?
if [ "$got" != 99 ]; then
  printf 'run.sh quarter.wav: exit status %s, wanted 99 (went on to install); it said:\n%s\n' "$got" "$err"
  status=1
fi
[ "$status" = 0 ] && echo "run.sh refused every input the host refuses before it built anything"
exit "$status"
