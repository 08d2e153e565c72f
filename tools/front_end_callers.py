#!/usr/bin/python3
"""Checks that every native command and event is reachable from the front end, or that the
front end's table of callers (frontend/src/commands.ts) says truly why not. The native names
come from the generated contract module (frontend/generated/contract.ts), which the build
writes from the native declarations.

  front_end_callers.py REPO CONTRACT.ts   prints each fault, exits 1 on any

A file calls a command when a command's name is the first argument of a call in it
(call("x"), useCommand("x"), action.run("x"), a page's own act("x", ...)) or the first of a
command-and-arguments pair (["x", {...}], which bridge.send takes); it listens to an
event when the event's name is the first argument of useEvent, useOverlayEvent or listen.
"""
import os
import re
import sys

SOURCE_SUFFIXES = (".ts", ".tsx", ".js", ".mjs")
CALL_SITE = re.compile(r"([\w.]+)\s*(?:<[^<>()]*(?:<[^<>()]*>[^<>()]*)*>)?\(\s*[\"']([\w:|-]+)[\"']")
# A command and its arguments handed on as a pair (a setting's ["set_snippets", {...}]).
COMMAND_PAIR = re.compile(r"\[\s*\"([\w:|-]+)\"\s*,")
LISTENERS = {"useEvent", "useOverlayEvent", "listen"}
COMMENT = re.compile(r"(^|\s)//[^\n]*")
TABLE = r"export const {name}[^=]*=\s*\{{(.*?)\n\}}"
ENTRY = re.compile(r'^\s*"?([\w-]+)"?:\s*(\w+)\((.*)\),?\s*$')
QUOTED = re.compile(r'"([^"\\]*)"')
REASONS = {"toBeWired", "noCaller"}
NAME_LIST = r"export const {name} = \[(.*?)\] as const;"


def front_end_sources(src: str, skip: set[str]):
    for root, _, files in os.walk(src):
        for file in files:
            path = os.path.join(root, file)
            rel = os.path.relpath(path, src).replace(os.sep, "/")
            if file.endswith(SOURCE_SUFFIXES) and rel not in skip:
                with open(path, encoding="utf-8") as f:
                    yield rel, COMMENT.sub(r"\1", f.read())


def uses(src: str) -> tuple[dict[str, set[str]], dict[str, set[str]]]:
    """What frontend/src calls and listens to: name -> the files that do."""
    called: dict[str, set[str]] = {}
    heard: dict[str, set[str]] = {}
    for rel, text in front_end_sources(src, {"commands.ts"}):
        for callee, name in CALL_SITE.findall(text):
            target = heard if callee.split(".")[-1] in LISTENERS else called
            target.setdefault(name, set()).add(rel)
        for name in COMMAND_PAIR.findall(text):
            called.setdefault(name, set()).add(rel)
    return called, heard


def table(text: str, name: str) -> dict[str, tuple[str, list[str]]]:
    found = re.search(TABLE.format(name=name), text, re.S)
    if not found:
        raise SystemExit(f"front end callers: no table {name} in frontend/src/commands.ts")
    entries = {}
    for line in found.group(1).splitlines():
        line = COMMENT.sub(r"\1", line)
        if not line.strip():
            continue
        entry = ENTRY.match(line)
        if not entry:
            raise SystemExit(f"front end callers: {name}: cannot read the line {line.strip()!r}")
        entries[entry.group(1)] = (entry.group(2), QUOTED.findall(entry.group(3)))
    return entries


def contract_names(path: str, name: str) -> list[str]:
    with open(path, encoding="utf-8") as f:
        found = re.search(NAME_LIST.format(name=name), f.read(), re.S)
    if not found:
        raise SystemExit(f"front end callers: no {name} in {path}")
    return QUOTED.findall(found.group(1))


def check_table(kind: str, names: list[str], entries, used: dict[str, set[str]],
                src: str) -> list[str]:
    verb = "calls" if kind == "command" else "listens to"
    faults = []
    for name in names:
        if name not in entries:
            doing = "call it" if kind == "command" else "listen to it"
            faults.append(f"{kind} {name}: no entry (name the files that {doing}, or why none does)")
    for name, (how, args) in entries.items():
        files = used.get(name, set())
        if name not in names:
            faults.append(f"{kind} {name}: has an entry but the native side has no such {kind}")
        elif how == "by":
            for file in args:
                if not os.path.exists(os.path.join(src, file)):
                    faults.append(f"{kind} {name}: names {file}, which does not exist")
                elif file not in files:
                    faults.append(f"{kind} {name}: names {file}, which never {verb} it")
            for file in sorted(files - set(args)):
                faults.append(f"{kind} {name}: {file} {verb} it but its entry does not name that file")
            if not args:
                faults.append(f"{kind} {name}: by() names no file")
        elif how in REASONS:
            if files:
                faults.append(f"{kind} {name}: its entry says nothing {verb} it, "
                              f"but {', '.join(sorted(files))} does")
            if len(args) != 1 or not args[0].strip():
                faults.append(f"{kind} {name}: {how}() needs one reason")
        else:
            faults.append(f"{kind} {name}: unknown kind of entry {how}()")
    return faults


def check(repo: str, commands: list[str], events: list[str]) -> int:
    src = os.path.join(repo, "frontend/src")
    with open(os.path.join(src, "commands.ts"), encoding="utf-8") as f:
        text = COMMENT.sub(r"\1", f.read())
    called, heard = uses(src)
    faults = check_table("command", commands, table(text, "commandCallers"), called, src)
    faults += check_table("event", events, table(text, "eventListeners"), heard, src)
    # Events one page sends to another, which the native side never sends.
    for name, (how, args) in table(text, "pageEvents").items():
        if name in events:
            faults.append(f"event {name}: a page event, but the native side sends it: move it to eventListeners")
        if not heard.get(name):
            faults.append(f"event {name}: a page event, but nothing listens to it")
    for fault in faults:
        print(fault)
    print(f"front end callers: {len(commands)} commands, {len(events)} events, "
          f"{len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    contract = sys.argv[2]
    sys.exit(check(sys.argv[1], contract_names(contract, "commandNames"),
                   contract_names(contract, "eventNames")))
