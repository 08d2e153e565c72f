#!/usr/bin/python3
"""No import circle among the front end's modules: following the relative imports of the files
under a folder (frontend/src) never leads back to the file it started from. Type-only imports
count too: a circle of types still ties the files together for every reader and every tool.

    tools/check_import_circles.py FOLDER    prints each circle found; exit 1 if any
"""
import os
import re
import sys

SUFFIXES = (".ts", ".tsx", ".js", ".mjs")
# import ... from "./x"; export ... from "./x"; import "./x"; import("./x")
IMPORT = re.compile(r"""(?:\bfrom\s*|\bimport\s*\(?\s*)["'](\.{1,2}/[^"']+)["']""")
COMMENT = re.compile(r"(^|\s)//[^\n]*|/\*.*?\*/", re.S)


def resolve(base, imported):
    path = os.path.normpath(os.path.join(os.path.dirname(base), imported))
    for candidate in [path] + [path + s for s in SUFFIXES] + [os.path.join(path, "index" + s) for s in SUFFIXES]:
        if os.path.isfile(candidate):
            return candidate
    return None


def graph(folder):
    edges = {}
    for root, _, files in os.walk(folder):
        for name in files:
            if not name.endswith(SUFFIXES):
                continue
            path = os.path.join(root, name)
            with open(path, encoding="utf-8") as f:
                text = COMMENT.sub(r"\1", f.read())
            targets = {resolve(path, imported) for imported in IMPORT.findall(text)}
            # Only files inside the folder: the generated module and packages lie outside.
            edges[path] = sorted(t for t in targets if t and t.startswith(folder + os.sep))
    return edges


def circles(edges):
    """One circle per strongly connected group of more than one file (or a file importing itself)."""
    index, low, stack, on_stack, found = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
        on_stack.add(node)
        for nxt in edges.get(node, []):
            if nxt not in index:
                visit(nxt)
                low[node] = min(low[node], low[nxt])
            elif nxt in on_stack:
                low[node] = min(low[node], index[nxt])
        if low[node] == index[node]:
            group = []
            while True:
                top = stack.pop()
                on_stack.discard(top)
                group.append(top)
                if top == node:
                    break
            if len(group) > 1 or node in edges.get(node, []):
                found.append(sorted(group))

    sys.setrecursionlimit(10000)
    for node in sorted(edges):
        if node not in index:
            visit(node)
    return found


def main(folder):
    folder = os.path.abspath(folder)
    found = circles(graph(folder))
    for group in found:
        names = [os.path.relpath(p, folder) for p in group]
        print(f"import circle among {len(names)} files: {', '.join(names)}")
    print(f"import circles: {len(found)}")
    return 1 if found else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
