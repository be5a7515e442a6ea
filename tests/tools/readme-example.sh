#!/usr/bin/env bash
# The README's example of the run command's output against a real run: the same lines in the same
# order and form, levels within 0.5 dB, the warning's figure and the latency exact. Speed figures
# and the folder of the clone vary from machine to machine, so only their form is compared: the
# paths are absolute, as run.sh gives them, and only what comes before "/build/run/" may differ.
# Usage: readme-example.sh VSTHOST BUNDLE README WORK-FOLDER
set -euo pipefail
vsthost=$1 bundle=$2 readme=$3 work=$4
rm -rf "$work" && mkdir -p "$work/home" "$work/build/run"

# The example: the fenced block after "and it prints:".
expected=$(awk '/and it prints:/ { found = 1; next }
                found && /^```/ { if (inside) exit; inside = 1; next }
                inside { print }' "$readme")
[ -n "$expected" ] || { echo "the README holds no example output"; exit 1; }

# As scripts/run.sh runs it without an input: the output in the build folder, by its full path.
actual=$(cd "$work" && HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" \
         "$vsthost" "$bundle" --program "Tight Drums" -o "$work/build/run/drum-test-signal-processed.wav")

mapfile -t want <<< "$expected"
mapfile -t got <<< "$actual"
status=0
if (( ${#want[@]} != ${#got[@]} )); then
  echo "the README shows ${#want[@]} lines, the run printed ${#got[@]}"
  status=1
fi
# A line's form: its words with every number replaced by N, and an absolute path's folder before
# "/build/run/" by F.
form() { sed -E -e 's#(^|[ :])/[^ ]*/build/run/#\1F/build/run/#g' -e 's/[-+]?[0-9]+(\.[0-9]+)?/N/g' <<< "$1"; }
numbers() { grep -oE '[-+]?[0-9]+(\.[0-9]+)?' <<< "$1" || true; }
for (( i = 0; i < ${#want[@]} && i < ${#got[@]}; ++i )); do
  w=${want[i]} g=${got[i]}
  if [ "$(form "$w")" != "$(form "$g")" ]; then
    printf 'line %d differs in form:\n  README: %s\n  run:    %s\n' $(( i + 1 )) "$w" "$g"
    status=1
    continue
  fi
  case "$w" in
    "input   peak"*|"output  peak"*) tolerance=0.5 ;;
    latency*|"output  "*" non-finite"*|program*|warning*) tolerance=0 ;;
    *) continue ;;
  esac
  mapfile -t wn < <(numbers "$w")
  mapfile -t gn < <(numbers "$g")
  for (( k = 0; k < ${#wn[@]}; ++k )); do
    if ! awk -v a="${wn[k]}" -v b="${gn[k]}" -v t="$tolerance" 'BEGIN { d = a - b; exit !(d <= t && -d <= t) }'; then
      printf 'line %d: %s in the README, %s in the run (tolerance %s):\n  README: %s\n  run:    %s\n' \
        $(( i + 1 )) "${wn[k]}" "${gn[k]}" "$tolerance" "$w" "$g"
      status=1
    fi
  done
done
[ "$status" = 0 ] && echo "the README's example matches the run (${#got[@]} lines)"
exit "$status"
