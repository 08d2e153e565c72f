#!/usr/bin/python3
"""The native side's names for the front end, read from the sources: the command catalogue
(src/commands/catalogue.h) and every event the native side sends (the literal names given to an
emit call, and the k...Event constants).

  front_end_names.py write REPO OUTPUT.ts   writes the names as a TypeScript module, so the
                                            front end's compiler refuses any other name
  front_end_names.py check REPO             checks the front end's table of callers
                                            (frontend/src/commands.ts) against the catalogue
                                            and against what frontend/src really calls and
                                            listens to; prints each fault, exits 1 on any
"""
import os
import re
import sys

COMMAND_ENTRY = re.compile(r'\{"([a-z_]+)",\s*CommandKind::\w+\}')
CATALOGUE = re.compile(r"std::array<CatalogueEntry,\s*(\d+)>\s*kCommandCatalogue\{\{(.*?)\}\};", re.S)
QUOTED = re.compile(r'"([^"\\]*)"')
# An emit of any form: emit(...), emit_to(...), emit_to_window(...), emit_if_shown(...),
# emit_all_(...); its event is the first literal among the arguments that is not a window label.
EMIT_CALL = re.compile(r"\bemit\w*\s*\(([^;{]*)")
EVENT_CONSTANT = re.compile(r'\bk\w*Event\s*=\s*"([^"]+)"')
EVENT_NAME = re.compile(r"^[a-z][a-z0-9_-]*$")
WINDOW_LABELS = {"main", "voicebar", "quicktodo", "callbanner", "polishchanges"}
LINE_COMMENT = re.compile(r"//[^\n]*")


def read(path: str) -> str:
    with open(path, encoding="utf-8") as f:
        return f.read()


def commands(repo: str) -> list[str]:
    found = CATALOGUE.search(read(os.path.join(repo, "src/commands/catalogue.h")))
    if not found:
        raise SystemExit("front end names: no kCommandCatalogue in src/commands/catalogue.h")
    names = COMMAND_ENTRY.findall(LINE_COMMENT.sub("", found.group(2)))
    if len(names) != int(found.group(1)):
        raise SystemExit(f"front end names: read {len(names)} commands from the catalogue, "
                         f"which declares {found.group(1)}")
    return names


def pending(repo: str) -> list[str]:
    """Every command has its body now: none answers "not available yet"."""
    return []


def events(repo: str) -> list[str]:
    names = set()
    for root, _, files in os.walk(os.path.join(repo, "src")):
        for file in files:
            if not file.endswith((".cpp", ".h")):
                continue
            text = LINE_COMMENT.sub("", read(os.path.join(root, file)))
            names.update(EVENT_CONSTANT.findall(text))
            for call in EMIT_CALL.finditer(text):
                literals = [q for q in QUOTED.findall(call.group(1)) if q not in WINDOW_LABELS]
                if literals and EVENT_NAME.match(literals[0]):
                    names.add(literals[0])
    return sorted(names)


def ts_list(name: str, values: list[str]) -> str:
    rows = "\n".join(f'  "{v}",' for v in values)
    return f"export const {name} = [\n{rows}\n] as const;\n"


def write(repo: str, output: str) -> None:
    text = ("// Written by tools/front_end_names.py from the native sources at build time; "
            "do not edit.\n\n"
            "// Every command of the native catalogue.\n" + ts_list("commandNames", commands(repo)) +
            "export type CommandName = (typeof commandNames)[number];\n\n"
            "// The commands that still answer \"{name} is not available yet\".\n" +
            ts_list("pendingCommands", pending(repo)) +
            "\n// Every event the native side sends to the windows.\n" +
            ts_list("eventNames", events(repo)) +
            "export type EventName = (typeof eventNames)[number];\n")
    os.makedirs(os.path.dirname(output), exist_ok=True)
    # Written only when it changed, so an unchanged catalogue does not rebuild the front end.
    if os.path.exists(output) and read(output) == text:
        return
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "write":
        write(sys.argv[2], sys.argv[3])
    elif len(sys.argv) == 3 and sys.argv[1] == "check":
        from front_end_reach import check
        sys.exit(check(sys.argv[2], commands(sys.argv[2]), pending(sys.argv[2]), events(sys.argv[2])))
    else:
        sys.exit(__doc__)
