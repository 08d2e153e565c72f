#!/usr/bin/python3
"""Compresses every file of the front end's output folder with Brotli and writes a C++ source
holding the files sorted by key ("/index.html", "/assets/app.js"), the SHA-256 hashes of the
scripts for the content security policy, and each page's inline-script hashes.

usage: embed_front_end.py DIST_FOLDER OUTPUT.cpp
"""
import base64
import hashlib
import os
import re
import subprocess
import sys

INLINE_SCRIPT = re.compile(rb"<script(?![^>]*\bsrc=)[^>]*>(.*?)</script>", re.S | re.I)


def csp_hash(data: bytes) -> str:
    return "'sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode() + "'"


def compress(path: str) -> bytes:
    return subprocess.run(["brotli", "-c", "-q", "11", path], check=True,
                          stdout=subprocess.PIPE).stdout


def c_bytes(data: bytes) -> str:
    rows = []
    for i in range(0, len(data), 24):
        rows.append("    " + ", ".join(str(b) for b in data[i:i + 24]) + ",")
    return "\n".join(rows)


def main() -> None:
    dist, output = sys.argv[1], sys.argv[2]
    files = []
    for root, _, names in os.walk(dist):
        for name in names:
            path = os.path.join(root, name)
            key = "/" + os.path.relpath(path, dist).replace(os.sep, "/")
            files.append((key.encode(), key, path))
    files.sort()
    script_hashes = []
    page_hashes = []
    parts = ['// Generated from frontend/dist by tools/embed_front_end.py; do not edit.',
             '#include "src/shell/front_end.h"', '', '#include <cstdint>', '',
             'namespace tessaly::shell {', 'namespace {', '']
    entries = []
    for index, (_, key, path) in enumerate(files):
        with open(path, "rb") as f:
            raw = f.read()
        if key.endswith(".js"):
            script_hashes.append(csp_hash(raw))
        if key.endswith(".html"):
            page_hashes.append((key, [csp_hash(s) for s in INLINE_SCRIPT.findall(raw) if s]))
        packed = compress(path)
        parts.append(f"constexpr std::uint8_t kFile{index}[] = {{\n{c_bytes(packed)}\n}};")
        entries.append(f'    {{"{key}", kFile{index}}},')
    parts.append("constexpr config::EmbeddedFile kFiles[] = {\n" + "\n".join(entries) + "\n};")
    if script_hashes:
        parts.append("constexpr std::string_view kScriptHashes[] = {\n" +
                     "\n".join(f'    "{h}",' for h in script_hashes) + "\n};")
    page_rows = []
    for index, (key, hashes) in enumerate(page_hashes):
        if hashes:
            parts.append(f"constexpr std::string_view kPage{index}[] = {{\n" +
                         "\n".join(f'    "{h}",' for h in hashes) + "\n};")
            page_rows.append(f'    {{"{key}", kPage{index}}},')
        else:
            page_rows.append(f'    {{"{key}", {{}}}},')
    parts.append("constexpr config::PageHashes kPages[] = {\n" + "\n".join(page_rows) + "\n};")
    parts += ["", "} // namespace", "",
              "const config::EmbeddedFrontEnd& embedded_front_end() {",
              "  static const config::EmbeddedFrontEnd front_end{",
              "      kFiles, " + ("kScriptHashes" if script_hashes else "{}") + ", kPages};",
              "  return front_end;", "}", "", "} // namespace tessaly::shell", ""]
    os.makedirs(os.path.dirname(output), exist_ok=True)
    tmp = output + ".tmp"
    with open(tmp, "w") as f:
        f.write("\n".join(parts))
    os.replace(tmp, output)


if __name__ == "__main__":
    main()
