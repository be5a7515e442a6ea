#!/usr/bin/env bash
# Checks the folder READMEs as maps of their folders (the top-level README is the users' document
# and is left out).
#
# Names: lists the files that a folder's README.md does not name. A folder's files are its own and
# those of its sub-folders that have no README of their own. The README names a file with a
# `code span` that is the file's path inside the folder, its file name, its name without the
# extension (a class name names its header and source), or a shell pattern matching one of those
# (`CAudioWrapper*.cpp`, `Processes/CMod*Def.*`). A span may hold several names separated by ", ".
#
# Order (--order): the READMEs of Sources/* and dsp/ list their groups under "## " headings from
# the lowest to the highest, and a file may include only files of its own group or of a group
# listed before it. This lists every include of the folder's own files that points to a later
# group. A file belongs to the first group that names it; an "## Order" section, which states the
# order in words, is no group.
#
# Usage: scripts/readme-map-check.sh [--order] [folder...]   (default: every folder with a README)
# Exit status 1 when a file is not named (or, with --order, an include points to a later group).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
order=0
if [ "${1:-}" = "--order" ]; then
  order=1
  shift
fi
if [ $# -gt 0 ]; then
  folders=("$@")
else
  mapfile -t folders < <(find . -mindepth 2 -name README.md -not -path './build*' -not -path './.git/*' \
    -printf '%h\n' | sed 's|^\./||' | sort)
fi
python3 - "$order" "${folders[@]}" <<'PY'
import fnmatch, os, re, sys

check_order = sys.argv[1] == "1"
failures = 0

def span_names(text):
    names = []
    for span in re.findall(r"`([^`\n]+)`", text):
        names += [part.strip() for part in span.split(", ") if part.strip()]
    return names

def named_by(rel, names):
    base = os.path.basename(rel)
    keys = {rel, base, os.path.splitext(rel)[0], os.path.splitext(base)[0]}
    return any(fnmatch.fnmatchcase(k, n) for n in names for k in keys)

for folder in sys.argv[2:]:
    folder = folder.rstrip("/")
    text = open(os.path.join(folder, "README.md"), encoding="utf-8").read()
    files = []
    for dirpath, dirnames, filenames in os.walk(folder):
        if dirpath != folder and os.path.exists(os.path.join(dirpath, "README.md")):
            dirnames[:] = []
            continue
        dirnames.sort()
        for f in sorted(filenames):
            rel = os.path.relpath(os.path.join(dirpath, f), folder)
            if rel != "README.md":
                files.append(rel)

    names = span_names(text)
    missing = [f for f in files if not named_by(f, names)]
    failures += len(missing)
    print(f"{folder}: {len(files) - len(missing)} of {len(files)} files named")
    for f in missing:
        print(f"  not named: {f}")

    if not check_order:
        continue
    if folder.startswith("Sources/"):
        prefix = folder[len("Sources/"):] + "/"
    elif folder == "dsp":
        prefix = "dsp/"
    else:
        continue
    sections = re.split(r"^## ", text, flags=re.M)
    titles = ["(introduction)"] + [s.split("\n", 1)[0] for s in sections[1:]]
    group = {}
    for i in [i for i in range(1, len(sections)) if titles[i].strip().lower() != "order"] + [0]:
        section_names = span_names(sections[i])
        for f in files:
            if f not in group and named_by(f, section_names):
                group[f] = i
    upward = 0
    for f in files:
        if not f.endswith((".h", ".cpp", ".inc")) or f not in group:
            continue
        for line in open(os.path.join(folder, f), encoding="utf-8", errors="replace"):
            m = re.match(r'\s*#\s*include\s+"%s([^"]+)"' % re.escape(prefix), line)
            if m and m.group(1) in group and group[m.group(1)] > group[f]:
                upward += 1
                print(f"  upward: {f} [{titles[group[f]]}] includes {m.group(1)} [{titles[group[m.group(1)]]}]")
    failures += upward
    print(f"{folder}: {upward} includes point to a later group")
sys.exit(1 if failures else 0)
PY
