#!/usr/bin/env python3
"""Checks the include arrows inside a source folder against the layer order its README states.

A node is a class: its .h with its .cpp files (CFoo.cpp and CFooPart.cpp belong to CFoo.h), or a
header or source file of its own. The README's "## Order" section lists the groups from the
bottom up, one numbered item each, naming its nodes in backticks; nodes joined by "+" (a class and
the listener or part it owns) are one unit. Every arrow has to point into its own group or one
below, every node has to be listed once, and no units may include each other round in a cycle.

  python3 tools/include-order.py Sources/UI        # exit status 1 on any finding
  python3 tools/include-order.py Sources/UI -v     # also prints the groups and their arrows
"""
import collections
import os
import re
import sys


def read_graph(root):
    files = []
    for d, _, names in os.walk(root):
        files += [os.path.join(d, f) for f in names if f.endswith(('.h', '.cpp'))]
    headers = {os.path.basename(f): f for f in files if f.endswith('.h')}
    stems = [h[:-2] for h in headers]

    def node(path):
        base = os.path.basename(path)
        stem = base.rsplit('.', 1)[0]
        if base.endswith('.cpp'):
            owners = [s for s in stems if stem.startswith(s)]
            if owners:
                return max(owners, key=len)
        return stem

    graph = collections.defaultdict(set)
    include = re.compile(r'#include\s+"([^"]+)"')
    for f in files:
        n = node(f)
        graph[n]
        for line in open(f, errors='replace'):
            m = include.match(line.strip())
            if m and os.path.basename(m.group(1)) in headers:
                t = node(headers[os.path.basename(m.group(1))])
                if t != n:
                    graph[n].add(t)
    return graph


def read_order(readme):
    groups, inside = [], False
    for line in open(readme):
        if line.startswith('## '):
            inside = line.strip() == '## Order'
            continue
        m = re.match(r'\s*\d+\.\s+(.*)', line)
        if inside and m:
            title = re.match(r'\*\*([^*]+)\*\*', m.group(1))
            groups.append((title.group(1) if title else m.group(1)[:30], []))
            text = m.group(1)
        elif inside and groups and line.startswith('   ') and line.strip():
            text = line
        else:
            continue
        for item in text.split(','):
            names = re.findall(r'`([^`]+)`', item)
            if names:
                groups[-1][1].append(names)
    return groups


def cycles(graph):
    index, low, stack, on, found, counter = {}, {}, [], set(), [], [0]
    sys.setrecursionlimit(10000)

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            comp = []
            while True:
                w = stack.pop()
                on.discard(w)
                comp.append(w)
                if w == v:
                    break
            if len(comp) > 1:
                found.append(sorted(comp))

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def main():
    args = [a for a in sys.argv[1:] if not a.startswith('-')]
    root = args[0] if args else 'Sources/UI'
    verbose = '-v' in sys.argv
    graph = read_graph(root)
    groups = read_order(os.path.join(root, 'README.md'))
    level, unit, problems = {}, {}, []
    for i, (_, units) in enumerate(groups):
        for names in units:
            for n in names:
                if n in level:
                    problems.append(f'listed twice: {n}')
                level[n] = i
                unit[n] = names[0]
    for n in sorted(graph):
        if n not in level:
            problems.append(f'not listed: {n}')
    for n in sorted(level):
        if n not in graph:
            problems.append(f'listed but not found: {n}')
    for n in sorted(graph):
        for t in sorted(graph[n]):
            if n in level and t in level and level[t] > level[n]:
                problems.append(f'upward: {n} ({groups[level[n]][0]}) -> {t} ({groups[level[t]][0]})')
    merged = collections.defaultdict(set)
    for n in graph:
        merged[unit.get(n, n)] |= {unit.get(t, t) for t in graph[n]} - {unit.get(n, n)}
    for comp in cycles(merged):
        problems.append('cycle: ' + ' '.join(comp))
    if verbose:
        for i, (title, units) in enumerate(groups):
            print(f'{i + 1}. {title}')
            for n in (n for names in units for n in names):
                print(f'   {n} -> {" ".join(sorted(graph.get(n, ())))}')
    print(f'{len(graph)} nodes in {len(groups)} groups, {len(problems)} findings')
    for p in problems:
        print('  ' + p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main())
