#!/usr/bin/python3
"""The shipped program carries no code for the build machine's own processor: the desktop
library and ggml's two libraries hold nothing beyond the x86-64 baseline, and ggml's CPU code
comes as one module per instruction-set level, each with the score ggml picks one by when the
program runs.

    tools/check_instruction_set.py ROOT DESKTOP_LIBRARY GGML_FOLDER

ROOT is the source tree (its build files must not ask for the build machine's instruction set),
DESKTOP_LIBRARY the built libtessaly_desktop.so, GGML_FOLDER where libggml.so, libggml-base.so
and the libggml-cpu-*.so modules are. Prints each fault; exit 1 if any.
"""
import glob
import os
import re
import subprocess
import sys

# Flags that build for the machine doing the build.
NATIVE_FLAG = re.compile(r"-m(?:arch|tune|cpu)=native|GGML_NATIVE\s+ON")
# x86-64-v2 adds SSE3 to SSE4.2 and POPCNT, which every processor of the last fifteen years
# has; anything above it is AVX or later: VEX/EVEX encodings (mnemonics in "v" on vector
# registers), the 256- and 512-bit registers, AVX-512's mask registers, BMI1/BMI2.
WIDE_REGISTER = re.compile(r"%[yz]mm\d+|%k[1-7]\b")
BIT_MANIPULATION = {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "mulx", "pdep", "pext",
                    "rorx", "sarx", "shlx", "shrx"}
# The modules: the baseline one, and one that must hold AVX2 code (else the scan sees nothing).
BASELINE_MODULE = "libggml-cpu-x64.so"
AVX2_MODULE = "libggml-cpu-haswell.so"
MODULE_EXPORTS = ("ggml_backend_init", "ggml_backend_score")


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def beyond_baseline(path):
    """{function: first instruction beyond x86-64-v2} in the disassembly of PATH."""
    found = {}
    function = "?"
    for line in run("objdump", "-d", "--no-show-raw-insn", "-M", "att", path).splitlines():
        header = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if header:
            function = header.group(1)
            continue
        parts = line.split("\t")
        if len(parts) < 2 or function in found:
            continue
        instruction = parts[-1].strip()
        mnemonic = instruction.split(" ", 1)[0]
        if (WIDE_REGISTER.search(instruction) or mnemonic in BIT_MANIPULATION
                or (mnemonic.startswith("v") and "%xmm" in instruction)):
            found[function] = instruction
    return found


def dynamic_symbols(path, defined):
    """The dynamic symbols PATH defines (or, with defined False, takes from elsewhere)."""
    names = set()
    for line in run("readelf", "--dyn-syms", "-W", path).splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].endswith(":"):
            continue
        if (fields[6] != "UND") == defined:
            names.add(fields[7].split("@")[0])
    return names


def needed(path):
    return re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run("readelf", "-d", path))


def check_sources(root):
    faults = []
    files = [os.path.join(root, "CMakeLists.txt")]
    for folder in ("cmake", "scripts"):
        for base, _, names in os.walk(os.path.join(root, folder)):
            files += [os.path.join(base, name) for name in names]
    for path in files:
        with open(path, encoding="utf-8", errors="replace") as text:
            for number, line in enumerate(text, 1):
                code = line.split("#", 1)[0]
                if NATIVE_FLAG.search(code):
                    faults.append(f"{os.path.relpath(path, root)}:{number}: builds for this "
                                  f"machine: {line.strip()}")
    return faults


def check_baseline(path):
    found = beyond_baseline(path)
    if not found:
        return []
    shown = "".join(f"\n    {name}: {what}" for name, what in sorted(found.items())[:5])
    return [f"{path}: {len(found)} functions use instructions beyond x86-64-v2, e.g.{shown}"]


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root, desktop, folder = argv[1:]
    faults = check_sources(root)

    base_libraries = [os.path.join(folder, name) for name in ("libggml.so", "libggml-base.so")]
    for path in [desktop] + base_libraries:
        if not os.path.isfile(path):
            faults.append(f"{path}: missing")
            continue
        faults += check_baseline(path)

    if os.path.isfile(desktop):
        libraries = needed(desktop)
        if "libggml.so" not in " ".join(libraries):
            faults.append(f"{desktop}: does not take ggml from its shared library ({libraries})")
        if any(name.startswith("libggml-cpu") for name in libraries):
            faults.append(f"{desktop}: is linked to a CPU module of ggml ({libraries})")
        if "ggml_backend_load_all_from_path" not in dynamic_symbols(desktop, defined=False):
            faults.append(f"{desktop}: never loads ggml's back-end modules")

    modules = {os.path.basename(path): path
               for path in glob.glob(os.path.join(folder, "libggml-cpu-*.so"))}
    for name in (BASELINE_MODULE, AVX2_MODULE):
        if name not in modules:
            faults.append(f"{folder}: no {name} among ggml's CPU modules ({sorted(modules)})")
    for name, path in sorted(modules.items()):
        missing = set(MODULE_EXPORTS) - dynamic_symbols(path, defined=True)
        if missing:
            faults.append(f"{path}: does not export {', '.join(sorted(missing))}")
    if BASELINE_MODULE in modules:
        faults += check_baseline(modules[BASELINE_MODULE])
    if AVX2_MODULE in modules and not beyond_baseline(modules[AVX2_MODULE]):
        faults.append(f"{modules[AVX2_MODULE]}: holds no AVX code (is the scan blind?)")

    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
