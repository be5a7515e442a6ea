#!/usr/bin/env bash
# Installs what is missing, builds the plug-in and the headless host, installs the bundle where
# VST3 hosts look for it, then runs a WAV file (or a generated drum-like signal) through the
# installed bundle with one of its factory presets; the result is written next to the input.
#
#   scripts/run.sh [INPUT.wav] [--preset NAME|NUMBER] [--build DIR] [--user NAME | --system]
#   scripts/run.sh --editor [--seconds S] [--screenshot FILE.png] [--build DIR] [--user NAME | --system]
#
# --user NAME installs into that user's ~/.vst3 (owned by them), --system into /usr/local/lib/vst3
# for every user; without either, where this user's last install went, from whichever clone or
# build folder (so an install is never doubled), or into the ~/.vst3 of whoever runs it the first
# time. --editor processes no audio: it opens the installed bundle's editor on the desktop
# ($DISPLAY) until its window is closed, the seconds are up, or Ctrl+C.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

input=""
preset="Tight Drums"
build="$root/build"
editor=0
owner=""
dest=""
editor_args=()
hostOption=""
while [ $# -gt 0 ]; do
  case "$1" in
    --preset) [ $# -ge 2 ] || { echo "run.sh: --preset needs a name or number" >&2; exit 2; }; preset=$2; shift 2 ;;
    --editor) editor=1; shift ;;
    --seconds|--screenshot)
      [ $# -ge 2 ] || { echo "run.sh: $1 needs a value" >&2; exit 2; }
      editor_args+=("$1" "$2"); shift 2 ;;
    --build) [ $# -ge 2 ] || { echo "run.sh: --build needs a folder" >&2; exit 2; }; build=$2; shift 2 ;;
    --user)
      [ $# -ge 2 ] || { echo "run.sh: --user needs a user name" >&2; exit 2; }
      owner=$2
      home=$(getent passwd "$owner" | cut -d: -f6) || true
      [ -n "$home" ] && [ -d "$home" ] || { echo "run.sh: no user $owner with a home folder" >&2; exit 1; }
      dest="$home/.vst3"; shift 2 ;;
    --system) dest=/usr/local/lib/vst3; owner=""; shift ;;
    -h|--help) sed -n '2,13p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
    --list|--64|--offline|--pluck|--no-run-loop|--export-host|--measure|--loop-thread)
      # The headless host takes these; run.sh names the command that does once every argument is
      # read, since --user, --system and --build decide which bundle and host it names.
      hostOption=$1; shift ;;
    --param|--program|--block|--rate|--save-state|--load-state|-o|--instances|--cycles)
      # ...and these with their value, which is no input file of run.sh's.
      hostOption=$1; shift; [ $# -eq 0 ] || shift ;;
    -*)
      echo "run.sh: unknown option $1; it takes INPUT.wav, --preset, --build, --user, --system and --editor (run.sh --help)" >&2
      exit 2 ;;
    *) [ -z "$input" ] || { echo "run.sh: one input file only" >&2; exit 2; }; input=$1; shift ;;
  esac
done
# The record of the last install lives with the user who ran it, not in a build folder: a removed
# build folder, another --build or a second clone still finds the copy that is installed.
record="${XDG_STATE_HOME:-$HOME/.local/state}/Dravenholt/last-install"
if [ -z "$dest" ]; then
  if [ -f "$record" ]; then
    { read -r dest; read -r owner; } < "$record" || true
    # An account removed since (its home with it, or left behind) is no place to install: the
    # bundle goes where a first install would, and the record is written anew.
    if [ -n "$owner" ] && ! getent passwd "$owner" > /dev/null; then
      echo "run.sh: the last install went to $dest for the user $owner, who no longer exists; installing into $HOME/.vst3 (choose with --user NAME or --system)" >&2
      dest="" owner=""
    fi
  fi
  [ -n "$dest" ] || dest="$HOME/.vst3"
fi
if [ -n "$hostOption" ]; then
  echo "run.sh: $hostOption is an option of the headless host, not of run.sh. After a run, for example:" >&2
  vsthost="$build/tools/vsthost/vsthost $dest/Dravenholt.vst3"
  case "$hostOption" in
    --list) echo "  $vsthost --list    # the parameters, their numbers and values" >&2 ;;
    --measure|--instances)
      echo "  $vsthost --measure [--instances N] [--seconds S] [--editor]    # the CPU time and memory of loading, instances and the editor" >&2 ;;
    --loop-thread|--cycles)
      echo "  $vsthost --editor --loop-thread [--cycles N]    # the editor opened and closed while a thread of the host's serves the run loop" >&2 ;;
    *) echo "  $vsthost INPUT.wav $hostOption ..." >&2 ;;
  esac
  echo "run.sh takes INPUT.wav, --preset, --build, --user, --system and --editor (run.sh --help)" >&2
  exit 2
fi
if [ "$editor" = 1 ] && [ -n "$input" ]; then
  echo "run.sh: --editor takes no input file" >&2
  exit 2
fi
if [ "$editor" = 0 ] && [ ${#editor_args[@]} -gt 0 ]; then
  echo "run.sh: --seconds and --screenshot go with --editor" >&2
  exit 2
fi
if [ "$editor" = 1 ] && [ -z "${DISPLAY:-}" ]; then
  echo "run.sh: --editor needs a desktop (DISPLAY is not set)" >&2
  exit 1
fi
if [ -n "$input" ] && [ ! -f "$input" ]; then
  if [ -e "$input" ] && [ ! -d "$input" ]; then
    echo "run.sh: $input is a pipe or a device, not a file: a run reads its input twice (to check it before anything is built, then to process it)" >&2
  else
    echo "run.sh: no file $input" >&2
  fi
  exit 1
fi
# Every argument is checked here, before the packages, the build and the install take their time.
for (( i = 0; i + 1 < ${#editor_args[@]}; i += 2 )); do
  value=${editor_args[i + 1]}
  case "${editor_args[i]}" in
    --seconds)
      if ! [[ $value =~ ^[0-9]*\.?[0-9]+$ ]] || ! awk -v s="$value" 'BEGIN { exit !(s > 0 && s <= 3600) }'; then
        echo "run.sh: --seconds takes a number of seconds above 0 and up to 3600, not \"$value\"" >&2
        exit 2
      fi ;;
    --screenshot)
      folder=$(dirname -- "$value")
      if [ ! -d "$folder" ] || [ ! -w "$folder" ]; then
        echo "run.sh: --screenshot $value: the folder $folder does not exist or cannot be written" >&2
        exit 2
      fi ;;
  esac
done
# The factory bank's source names the presets; a number counts them from 0.
mapfile -t presets < <(sed -n 's/^preset tvti:\(.*\)$/\1/p' "$root/product/FactoryBank.txt")
if [ "$editor" = 0 ]; then
  wanted=${preset,,}
  found=""
  for (( i = 0; i < ${#presets[@]}; ++i )); do
    if [ "$wanted" = "$i" ] || [ "$wanted" = "${presets[i],,}" ]; then found=${presets[i]}; fi
  done
  if [ -z "$found" ]; then
    echo "run.sh: no factory preset \"$preset\"; the presets are:" >&2
    for (( i = 0; i < ${#presets[@]}; ++i )); do echo "  $i  ${presets[i]}" >&2; done
    exit 2
  fi
fi

# An input the headless host would refuse (no WAV, no audio, nothing but NaN) is refused before
# the plug-in is built and installed, by the host itself, so that it says what a run would.
host="$build/tools/vsthost/vsthost"
inputChecked=0
check_input() {
  local said
  if ! said=$("$host" --check-input "$input" 2>&1 > /dev/null); then
    printf '%s\n' "$said" >&2
    exit 1
  fi
  inputChecked=1
}
# A host built before, brought up to date alone (quick when nothing changed), answers at once.
if [ -n "$input" ] && [ -f "$build/build.ninja" ] && ninja -C "$build" vsthost > /dev/null 2>&1 && [ -x "$host" ]; then
  check_input
fi

source "$root/scripts/deps.sh"
zel_install_deps run

# Without the test packages: no tests and no benchmarks in this build.
cmake -S "$root" -B "$build" -G Ninja -DZEL_BUILD_TESTS=OFF -DZEL_BUILD_BENCH=OFF
cmake --build "$build" --parallel "$(nproc)" --target vsthost
if [ -n "$input" ] && [ "$inputChecked" = 0 ]; then
  check_input
fi
cmake --build "$build" --parallel "$(nproc)" --target Dravenholt

# Without --user or --system the bundle went where the last install went (read above): a second
# copy in another folder would make hosts list the plug-in twice.
mkdir -p "$dest"
rm -rf "$dest/Dravenholt.vst3.new"
cp -a "$build/Dravenholt.vst3" "$dest/Dravenholt.vst3.new"
rm -rf "$dest/Dravenholt.vst3"
mv "$dest/Dravenholt.vst3.new" "$dest/Dravenholt.vst3"
if [ -n "$owner" ]; then
  chown "$owner": "$dest"
  chown -R "$owner": "$dest/Dravenholt.vst3"
fi
chmod -R a+rX "$dest/Dravenholt.vst3"
mkdir -p "$(dirname "$record")"
printf '%s\n%s\n' "$dest" "$owner" > "$record"
echo "Installed $dest/Dravenholt.vst3/Contents/x86_64-linux/Dravenholt.so"

if [ "$editor" = 1 ]; then
  exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" --editor "${editor_args[@]}"
fi
# Without an input the host writes the generated signal beside the result, in the build folder.
if [ -n "$input" ]; then
  exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" "$input" --program "$preset"
fi
mkdir -p "$build/run"
exec "$build/tools/vsthost/vsthost" "$dest/Dravenholt.vst3" --program "$preset" \
  -o "$build/run/drum-test-signal-processed.wav"
