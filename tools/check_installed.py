#!/usr/bin/env python3
"""Checks of the program as it is installed, shared by the ctest Package.InstalledTree and by
scripts/check_package.sh:

  check_installed.py tree BUILD_FOLDER   `cmake --install` into a fresh prefix, then: bin/tessaly
                                         leads to lib/tessaly/tessaly, the shipped ELF files
                                         pass `elf`, the tool server answers as in `tools`, and
                                         the desktop half loads from there (without a display
                                         it gets as far as opening one)
  check_installed.py elf FOLDER          no ELF file in FOLDER keeps a debug section or looks
                                         for libraries outside its own folder
  check_installed.py tools PROGRAM       PROGRAM --mcp answers initialize and tools/list, and
                                         the list names the tools
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

TOOLS = {"list_meetings", "search_meetings", "get_meeting", "list_todos", "complete_todo"}
BUNDLED = ("tessaly", "libggml.so.0", "libggml-base.so.0", "libggml-cpu-x64.so",
           "libonnxruntime.so.1")


def fail(why):
    print(f"check_installed: {why}", file=sys.stderr)
    sys.exit(1)


def readelf(*args):
    return subprocess.run(["readelf", *args], capture_output=True, text=True, check=True).stdout


def check_elf_folder(folder):
    shipped = []
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path) or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        shipped.append(name)
        if ".debug_" in readelf("-S", "-W", path):
            fail(f"{path} keeps debug sections")
        for line in readelf("-d", path).splitlines():
            if "RUNPATH" in line or "RPATH" in line:
                paths = line[line.index("[") + 1:line.rindex("]")].split(":")
                outside = [p for p in paths if p and p != "$ORIGIN"]
                if outside:
                    fail(f"{path} looks for libraries in {outside}")
    missing = [name for name in BUNDLED if not os.path.exists(os.path.join(folder, name))]
    if missing:
        fail(f"{folder} lacks {missing}")
    print(f"check_installed: {len(shipped)} files in {folder} carry no debug sections")


def check_tools(program, env=None):
    requests = [
        {"jsonrpc": "2.0", "id": 1, "method": "initialize",
         "params": {"protocolVersion": "2025-06-18", "capabilities": {},
                    "clientInfo": {"name": "check_installed", "version": "1"}}},
        {"jsonrpc": "2.0", "method": "notifications/initialized"},
        {"jsonrpc": "2.0", "id": 2, "method": "tools/list"},
    ]
    given = "".join(json.dumps(r) + "\n" for r in requests)
    done = subprocess.run([program, "--mcp"], input=given, capture_output=True, text=True,
                          env=env, timeout=120)
    if done.returncode != 0:
        fail(f"{program} --mcp ended with {done.returncode}: {done.stderr}")
    answers = {}
    for line in done.stdout.splitlines():
        if line.strip():
            message = json.loads(line)
            answers[message.get("id")] = message
    if "result" not in answers.get(1, {}):
        fail(f"no answer to initialize: {done.stdout!r}")
    tools = answers.get(2, {}).get("result", {}).get("tools")
    if not tools:
        fail(f"no tools in the answer to tools/list: {done.stdout!r}")
    names = {tool["name"] for tool in tools}
    if not TOOLS <= names:
        fail(f"tools/list names {sorted(names)}, not all of {sorted(TOOLS)}")
    print(f"check_installed: {program} --mcp lists {', '.join(sorted(names))}")


def check_tree(build):
    prefix = tempfile.mkdtemp(prefix="installed-tree-", dir=build)
    try:
        subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True,
                       stdout=subprocess.DEVNULL)
        lib = os.path.join(prefix, "lib", "tessaly")
        program = os.path.join(prefix, "bin", "tessaly")
        if os.path.realpath(program) != os.path.join(lib, "tessaly"):
            fail(f"{program} does not lead to {lib}/tessaly")
        check_elf_folder(lib)
        home = os.path.join(prefix, "home")
        os.makedirs(home)
        env = {"PATH": "/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8"}
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                env[name] = os.environ[name]
        check_tools(program, env)
        # No display: the desktop start-up, run from the library the executable found in its
        # own folder, stops at opening one. A library it could not load says so instead.
        done = subprocess.run([program], capture_output=True, text=True, env=env, timeout=120)
        if "the display could not be opened" not in done.stderr:
            fail(f"{program} did not start its desktop half: {done.stderr.strip()}")
        print(f"check_installed: {program} loads its desktop library from {lib}")
    finally:
        shutil.rmtree(prefix, ignore_errors=True)


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("tree", "elf", "tools"):
        fail(__doc__.strip())
    mode, target = sys.argv[1], os.path.abspath(sys.argv[2])
    {"tree": check_tree, "elf": check_elf_folder, "tools": check_tools}[mode](target)


if __name__ == "__main__":
    main()
