#!/usr/bin/python3
"""Every include of our own headers points down: a library's files include only headers of the
library itself and of the libraries it links (cmake/libs/*.cmake, followed through). And every
file's namespace is its library's: each namespace opened at file scope in src/<folder>/ is
`tessaly::<folder>` or below it.

Exceptions: src/common/ is the base every library uses, so its namespace is `tessaly` itself
(and below); anonymous namespaces; `tessaly::embedded`, the bytes cmake embeds (cmake/Embed.cmake
writes its definitions); and a block that only forward-declares classes of a library the file
may include (`namespace tessaly::db { class Connection; }`).

    tools/check_includes.py ROOT    prints each include that points elsewhere and each namespace
                                    that is not the file's library's; exit 1 if any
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


NAMESPACE = re.compile(r"\bnamespace\s+([A-Za-z_][\w:]*)?\s*\{|[{}]")
FORWARD_ONLY = re.compile(r"(?:\s*(?:template\s*<[^>]*>\s*)?(?:class|struct)\s+\w+\s*;)+\s*")
EMBEDDED = "tessaly::embedded"


def code_only(text):
    """TEXT without comments, string and character literals and preprocessor lines."""
    pattern = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"'
                         r"|(?:(?<![\w'])|(?<=\W[uUL])|(?<=\Wu8))'(?:\\.|[^'\\\n])*'|^[ \t]*#(?:[^\n]*\\\n)*[^\n]*", re.S | re.M)
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def file_scope_namespaces(text):
    """(name, body) of each named namespace opened at file scope."""
    code = code_only(text)
    found, stack = [], []
    for match in NAMESPACE.finditer(code):
        token = match.group(0)
        if token == "{":
            stack.append(None)
        elif token == "}":
            if stack:
                opened = stack.pop()
                if opened is not None and not stack and opened[0]:
                    found.append((opened[0], code[opened[1]:match.start()]))
        else:
            stack.append((match.group(1), match.end()))
    return found


def library_namespace(path):
    """The namespace the files of PATH's folder under src/ live in."""
    folder = path.split("/")[1]
    return "tessaly" if folder == "common" else "tessaly::" + folder


def within(name, base, folders):
    """Whether NAME is BASE or below it; below `tessaly` itself only what is no library's."""
    if base == "tessaly":
        parts = name.split("::")
        return parts[0] == "tessaly" and (len(parts) == 1 or parts[1] not in folders)
    return name == base or name.startswith(base + "::")


def namespace_faults(path, text, allowed_namespaces, folders):
    faults = []
    own = library_namespace(path)
    for name, body in file_scope_namespaces(text):
        if within(name, own, folders) or name == EMBEDDED:
            continue
        if FORWARD_ONLY.fullmatch(body) and any(within(name, n, folders)
                                                for n in allowed_namespaces):
            continue
        faults.append(f"{path}: namespace {name}, not the library's {own}")
    return faults


def main(root):
    libraries = read_libraries(root)
    folders = {d.split("/")[1] for library in libraries.values() for d in library["dirs"]
               if d.startswith("src/")}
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
            namespaces = {library_namespace(d) for lib in allowed
                          for d in libraries.get(lib, {}).get("dirs", [])}
            faults += namespace_faults(path, text, namespaces, folders)
            for target in INCLUDE.findall(text):
                target_library = owner(target, libraries)
                if target_library is not None and target_library not in allowed:
                    faults.append(f"{path} ({library}) includes {target} ({target_library})")
    for fault in faults:
        print(fault)
    if faults:
        print(f"includes: {len(faults)} point up or sideways, or name another library's namespace")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
