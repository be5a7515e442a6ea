#!/usr/bin/env bash
# Proves from the object code that every FFT code level holds only its own instruction set.
# The compiler flags promise it, but one inline body emitted by two levels' units lets the
# linker keep either copy (COMDAT folding), and an AVX copy in the baseline faults on older
# processors. So the check reads what was actually built.
#
# Usage: check_level_isolation.sh OBJDUMP NM base=OBJS ssse3=OBJS sse41=OBJS avx=OBJS
# OBJS is a ';'-separated list of object files (as $<TARGET_OBJECTS:...> gives it).
set -u
objdump=$1
nm=$2
shift 2

declare -A objs=()
for arg in "$@"; do
  name=${arg%%=*}
  list=${arg#*=}
  objs[$name]="${objs[$name]:-}${objs[$name]:+;}$list"
done

failed=0
fail() {
  echo "FAIL: $*" >&2
  failed=1
}

files_of() {
  local IFS=';'
  local f
  for f in ${objs[$1]:-}; do
    [[ -n $f ]] && printf '%s\n' "$f"
  done
}

for level in base ssse3 sse41 avx; do
  mapfile -t files < <(files_of "$level")
  if ((${#files[@]} == 0)); then
    fail "no object files given for level '$level'"
    continue
  fi
  for f in "${files[@]}"; do
    [[ -r $f ]] || fail "$level: cannot read $f"
  done
done
((failed)) && exit 1

# Prints "file: mnemonic operands" for every instruction, mnemonics lower case (AT&T syntax).
disassemble() {
  "$objdump" -d --no-show-raw-insn "$@" | awk '
    /^[^ \t].*:[ \t]+file format/ { file = $1; next }
    /^[ \t]+[0-9a-f]+:\t/ {
      sub(/^[ \t]+[0-9a-f]+:\t/, "")
      print file " " $0
    }'
}

# AVX-512 and beyond: no level may use them.
evex='%zmm|%k[0-7]|\{%k[0-7]\}'
# Fused multiply-add (FMA3 and FMA4): every level rounds each product before it is added.
fma=' vfn?m(add|sub)|vfmaddsub|vfmsubadd'
# AVX2: integer work on ymm, the cross-lane permutes, gathers, broadcasts from a register,
# variable shifts and the integer 128-bit lane moves. vpermilps/pd and vperm2f128 are AVX.
avx2=' (vpbroadcast|vpmaskmov|vpsllv|vpsrlv|vpsrav|vpblendd|vp?gather|vinserti128|vextracti128|vperm2i128|vpermq|vpermd|vpermpd|vpermps)| vbroadcasts[sd] +%xmm'

for level in base ssse3 sse41; do
  mapfile -t files < <(files_of "$level")
  # Any VEX or EVEX encoded instruction: v-prefixed mnemonic or a ymm/zmm register.
  hits=$(disassemble "${files[@]}" | grep -E "^[^ ]+ v[a-z0-9]+[ \t]|%ymm|$evex" | head -5)
  [[ -n $hits ]] && fail "level '$level' holds VEX/EVEX encoded instructions:"$'\n'"$hits"
done

mapfile -t files < <(files_of avx)
listing=$(disassemble "${files[@]}")
hits=$(grep -E "$fma|$avx2|$evex" <<<"$listing" | head -5)
[[ -n $hits ]] && fail "level 'avx' holds FMA, AVX2 or AVX-512 instructions:"$'\n'"$hits"
hits=$(grep -E '^[^ ]+ vp[a-z0-9]+[ \t].*%ymm' <<<"$listing" | grep -vE ' vpermilp[sd]|vperm2f128' | head -5)
[[ -n $hits ]] && fail "level 'avx' holds AVX2 integer ymm instructions:"$'\n'"$hits"
# Sanity: the AVX level must actually be AVX code, or the patterns above prove nothing.
grep -qE '%ymm' <<<"$listing" || fail "level 'avx' holds no ymm instruction at all: wrong objects?"

# Weak and unique-global definitions (inline functions, template instances, their vtables and
# statics) are merged across units by the linker. One defined by two levels means the program
# keeps a single body, compiled for only one of them. The personality routine's data reference
# is the same bytes for every unit and carries no code.
declare -A owner=()
for level in base ssse3 sse41 avx; do
  mapfile -t files < <(files_of "$level")
  while read -r sym; do
    if [[ -n ${owner[$sym]:-} && ${owner[$sym]} != "$level" ]]; then
      fail "weak symbol $sym is defined by levels '${owner[$sym]}' and '$level'"
    fi
    owner[$sym]=$level
  done < <("$nm" --defined-only "${files[@]}" 2>/dev/null |
           awk '$2 ~ /^[WVu]$/ && $3 !~ /^DW\.ref\./ { print $3 }' | sort -u)
done

((failed)) && exit 1
echo "FFT code levels are isolated: ${#owner[@]} weak symbols, each in one level"
exit 0
