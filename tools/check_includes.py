#!/usr/bin/python3
"""Every include of our own headers points down: a library's files include only headers of the
library itself and of the libraries it links (cmake/libs/*.cmake, followed through).

    tools/check_includes.py ROOT    prints each include that points elsewhere; exit 1 if any
"""
import os
import re
import sys

LIBRARY = re.compile(r"tessaly_library\(\s*(\w+)(.*?)\)", re.S)
INCLUDE = re.compile(r'^\s*#\s*include\s+"((?:src)/[^"]+)"', re.M)


def words(text, key):
    """The words after KEY up to the next upper-case keyword."""
    found = re.search(r"\b" + key + r"\b(.*?)(?=\b(?:DIRS|EXCLUDE|DEPS|PRIVATE_DEPS)\b|$)", text, re.S)
    return found.group(1).split() if found else []


def read_libraries(root):
    libraries = {}
    folder = os.path.join(root, "cmake", "libs")
    for name in sorted(os.listdir(folder)):
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        text = re.sub(r"#.*", "", text)
        for match in LIBRARY.finditer(text):
            body = match.group(2)
            libraries[match.group(1)] = {
                "dirs": words(body, "DIRS"),
                "exclude": words(body, "EXCLUDE"),
                "deps": [d for d in words(body, "DEPS") + words(body, "PRIVATE_DEPS")
                         if d.startswith("tessaly_")],
            }
    return libraries


def owner(path, libraries):
    """The library whose folders hold PATH: the longest folder that is not excluded."""
    best, best_length = None, -1
    for name, library in libraries.items():
        if any(path.startswith(d + "/") for d in library["exclude"]):
            continue
        for d in library["dirs"]:
            if path.startswith(d + "/") and len(d) > best_length:
                best, best_length = name, len(d)
    return best


def closure(name, libraries, seen=None):
    seen = set() if seen is None else seen
    for dep in libraries.get(name, {}).get("deps", []):
        if dep not in seen:
            seen.add(dep)
            closure(dep, libraries, seen)
    return seen


def main(root):
    libraries = read_libraries(root)
    faults = []
    for folder, _, names in os.walk(os.path.join(root, "src")):
        for name in sorted(names):
            if not name.endswith((".h", ".cpp")):
                continue
            path = os.path.relpath(os.path.join(folder, name), root)
            library = owner(path, libraries)
            if library is None:
                faults.append(f"{path}: in no library's folder")
                continue
            allowed = closure(library, libraries) | {library}
            text = open(os.path.join(root, path), encoding="utf-8").read()
            for target in INCLUDE.findall(text):
                target_library = owner(target, libraries)
                if target_library is not None and target_library not in allowed:
                    faults.append(f"{path} ({library}) includes {target} ({target_library})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"includes: {len(faults)} point up or sideways")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
