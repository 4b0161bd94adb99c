#!/usr/bin/env python3
"""The configuration reference against the program.

- The keys of vantora.conf that the code reads are found in the sources: every call of the
  settings class's readers (get, getBool, getInt, getList) with a section and a key. A section
  is a string literal or a constant defined in the file or a header it includes; a key is a
  literal, or the parameter of a helper in the same file whose calls pass literals. A call that
  cannot be read this way fails the test, so no new key slips past it.
- The reference (docs/configuration.md) must list exactly those keys, section by section, and
  the six lines of vantora.ini in their order.
- Every default it names must be the one the program writes (conf_defaults), or the fallback
  the reading call names where the program writes none.
- The CONFIGURATION section of packaging/man/vantora.1.in must be the one made from the
  reference: --write-man rewrites it.

usage: configuration_test.py --root SOURCE_DIR --defaults CONF_DEFAULTS [--write-man]
"""
import argparse
import pathlib
import re
import subprocess
import sys

# Files and objects that read other documents with the same settings class (the names' state
# file names.state), not vantora.conf.
OTHER_DOCUMENTS = {("names/rules.cpp", "state")}
# Folders whose code is not the program's.
NOT_PROGRAM = {"tests", "fuzz", "bench", "packaging", "docs", "scripts"}
READERS = ("get", "getBool", "getInt", "getList")
CALL = re.compile(r"(?:\.|->)(getBool|getInt|getList|get)\(")
INCLUDE = re.compile(r'^#include "([^"]+)"', re.M)
LITERAL = re.compile(r'^"((?:[^"\\]|\\.)*)"$')
IDENT = re.compile(r"^[A-Za-z_]\w*$")
MAN_BEGIN = ".SH CONFIGURATION"


def arguments(text, open_at):
    """The top-level arguments of the call whose "(" is at open_at, and the end of the call."""
    depth, args, start, i, n = 0, [], open_at + 1, open_at, len(text)
    while i < n:
        c = text[i]
        if c == '"':
            i += 1
            while i < n and text[i] != '"':
                i += 2 if text[i] == "\\" else 1
        elif c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:i].strip())
                return [a for a in args if a], i
        elif c == "," and depth == 1:
            args.append(text[start:i].strip())
            start = i + 1
        i += 1
    return [], n


def literal(arg):
    m = LITERAL.match(arg)
    return m.group(1) if m else None


def headers(root, path, seen=None):
    """path and the project headers it includes, transitively."""
    seen = set() if seen is None else seen
    if path in seen or not path.is_file():
        return seen
    seen.add(path)
    for name in INCLUDE.findall(path.read_text(errors="replace")):
        headers(root, root / name, seen)
    return seen


def constant(root, path, name):
    pattern = re.compile(r"\b" + re.escape(name) + r'\s*(?:\[\s*\])?\s*=\s*"([^"]*)"')
    values = {m.group(1) for p in headers(root, path) for m in pattern.finditer(p.read_text(errors="replace"))}
    return values.pop() if len(values) == 1 else None


def helper_keys(text, param):
    """Keys passed as literals to the helper of this file that takes param as a parameter."""
    keys = []
    for m in re.finditer(r"\b(\w+)\s*\(([^()]*\b" + re.escape(param) + r"\b[^()]*)\)\s*(?:const\s*)?\{", text):
        name = m.group(1)
        params = [p.strip() for p in m.group(2).split(",")]
        index = next((i for i, p in enumerate(params) if re.search(r"\b" + re.escape(param) + r"$", p)), None)
        if index is None:
            continue
        for call in re.finditer(r"\b" + re.escape(name) + r"\(", text):
            args, _ = arguments(text, call.end() - 1)
            if len(args) > index and literal(args[index]) is not None:
                keys.append(literal(args[index]))
    return keys


def code_keys(root):
    """{(section, key): fallback or None} read by the program, and the calls it cannot read."""
    keys, problems = {}, []
    folders = [d for d in sorted(root.iterdir())
               if d.is_dir() and d.name not in NOT_PROGRAM and not d.name.startswith((".", "build"))]
    for path in sorted(p for d in folders for p in d.rglob("*") if p.suffix in (".cpp", ".h")):
        rel = path.relative_to(root).as_posix()
        text = path.read_text(errors="replace")
        for m in CALL.finditer(text):
            args, _ = arguments(text, m.end() - 1)
            if len(args) < 2:
                continue  # another class's get (the registry's sections take one name)
            arrow = m.start() + (2 if text.startswith("->", m.start()) else 1)
            before = re.search(r"([\w:]+(?:\(\))?)\s*(?:\.|->)$", text[:arrow])
            owner = before.group(1) if before else ""
            if (rel, owner) in OTHER_DOCUMENTS:
                continue
            line = text.count("\n", 0, m.start()) + 1
            section = literal(args[0])
            if section is None and IDENT.match(args[0]):
                section = constant(root, path, args[0])
            names = [literal(args[1])] if literal(args[1]) is not None else []
            if not names and IDENT.match(args[1]):
                names = helper_keys(text, args[1])
            if section is None or not names:
                problems.append(f"{rel}:{line}: cannot tell the section and key of {m.group(1)}({', '.join(args)})")
                continue
            fallback = None
            if m.group(1) in ("getBool", "getInt") and len(args) > 2 and re.match(r"^(-?\d+|true|false)$", args[2]):
                fallback = args[2]
            elif m.group(1) in ("get", "getList") and len(args) == 2:
                fallback = ""
            for key in names:
                keys.setdefault((section, key), fallback)
    return keys, problems


def cells(row):
    return [c.strip() for c in row.strip().strip("|").split("|")]


def reference(path):
    """The vantora.ini rows [(line, key, row)] and the vantora.conf rows {(section, key): row}."""
    ini, conf, problems, part, section = [], {}, [], None, None
    for number, line in enumerate(path.read_text().splitlines(), 1):
        if line.startswith("## "):
            part, section = line[3:].strip(), None
        elif line.startswith("### "):
            m = re.match(r"^### \[(\w+)\]\s*$", line)
            section = m.group(1) if m else None
        elif line.startswith("| `") or re.match(r"^\| \d \|", line):
            row = cells(line)
            if part == "vantora.ini":
                ini.append((row[0], row[1].strip("`"), row))
            elif part == "vantora.conf" and section and len(row) == 5:
                key = (section, row[0].strip("`"))
                if key in conf:
                    problems.append(f"{path.name}:{number}: [{key[0]}] {key[1]} is listed twice")
                conf[key] = row
            else:
                problems.append(f"{path.name}:{number}: a row outside a section's table")
    return ini, conf, problems


def default_of(cell):
    """The value a default cell names: its first code span, or "" for "empty"."""
    if cell.startswith("empty"):
        return ""
    m = re.match(r"^`([^`]*)`", cell)
    return m.group(1) if m else None


def written_defaults(program):
    out = subprocess.run([program], check=True, capture_output=True, text=True).stdout
    values, section = {}, None
    for line in out.splitlines():
        if line.startswith("["):
            section = line.strip("[]")
        elif "=" in line:
            k, v = line.split("=", 1)
            values[(section, k)] = v
    return values


def roff(text):
    """A line of the reference's Markdown as roff text."""
    text = text.replace("\\", "\\e")
    text = re.sub(r"\[([^\]]+)\]\([^)]+\)", r"\1", text)
    # Code in bold; a long list may break after its commas (\:).
    code = lambda m: "\\fB" + m.group(1).replace("-", "\\-").replace(",", ",\\:") + "\\fR"
    text = re.sub(r"`([^`]*)`", code, text)
    text = re.sub(r"\*\*([^*]+)\*\*", r"\\fB\1\\fR", text)
    text = "".join(c if ord(c) < 128 else f"\\[u{ord(c):04X}]" for c in text)
    return "\\&" + text if text.startswith((".", "'")) else text


def man_section(ini, conf):
    out = [
        MAN_BEGIN,
        '.\\" Made from docs/configuration.md by tests/docs/configuration_test.py --write-man.',
        "Two files in",
        ".I $XDG_CONFIG_HOME/vantora",
        "hold the settings.",
        ".I vantora.ini",
        "keeps the six options of the main window; only the last character of each line counts.",
        ".I vantora.conf",
        "keeps the rest, in sections, edited on the pages of File > Network Settings; a value out of",
        "range or not of its type reads as its default.",
        ".SS vantora.ini",
    ]
    for number, key, row in ini:
        out += [".TP", ".B " + key, roff(f"Line {number}; values {row[2]}; default {row[3]}; control: {row[4]}."),
                roff(row[5][0].upper() + row[5][1:] + ".")]
    section = None
    for (sec, key), row in conf.items():
        if sec != section:
            section = sec
            out.append(f'.SS "vantora.conf [{sec}]"')
        control = "none" if row[3] == "none" else row[3]
        out += [".TP", ".B " + key, roff(f"{row[1][0].upper() + row[1][1:]}; default {row[2]}; control: {control}."),
                roff(row[4][0].upper() + row[4][1:] + ".")]
    return "\n".join(out) + "\n"


def split_man(text):
    """The page before its CONFIGURATION section, the section, and the page after it."""
    start = text.find("\n" + MAN_BEGIN + "\n")
    if start < 0:
        return None
    end = text.find("\n.SH ", start + 1)
    end = len(text) if end < 0 else end
    return text[: start + 1], text[start + 1 : end + 1], text[end + 1 :]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True, type=pathlib.Path)
    parser.add_argument("--defaults", required=True)
    parser.add_argument("--write-man", action="store_true")
    opts = parser.parse_args()
    root = opts.root.resolve()

    ini, conf, problems = reference(root / "docs/configuration.md")
    read, unreadable = code_keys(root)
    problems += unreadable
    for section, key in sorted(set(read) - set(conf)):
        problems.append(f"[{section}] {key} is read by the program but missing from docs/configuration.md")
    for section, key in sorted(set(conf) - set(read)):
        problems.append(f"[{section}] {key} is in docs/configuration.md but the program does not read it")

    written = written_defaults(opts.defaults)
    for key, row in conf.items():
        documented = default_of(row[2])
        actual = written.get(key, read.get(key))
        if documented is None:
            problems.append(f"[{key[0]}] {key[1]}: the default cell names no value: {row[2]}")
        elif actual is not None and documented != actual:
            problems.append(f"[{key[0]}] {key[1]}: the default is {actual!r}, the reference says {documented!r}")
    for key in set(written) - set(read):
        problems.append(f"[{key[0]}] {key[1]} is written by the program but never read")

    out = subprocess.run([opts.defaults, "ini"], check=True, capture_output=True).stdout.decode()
    if not out.endswith("\r\n") or "\n" in out.replace("\r\n", ""):
        problems.append("vantora.ini: the program's lines do not end in CR LF")
    lines = [tuple(line.split("=", 1)) for line in out.split("\r\n") if line]
    documented_lines = [(key, default_of(row[3])) for _, key, row in ini]
    if documented_lines != lines:
        problems.append(f"vantora.ini: the program writes {lines}, the reference lists {documented_lines}")
    if [number for number, _, _ in ini] != [str(i) for i in range(1, len(ini) + 1)]:
        problems.append("vantora.ini: the reference's lines are not numbered 1, 2, 3 ...")

    page = root / "packaging/man/vantora.1.in"
    parts = split_man(page.read_text())
    wanted = man_section(ini, conf)
    if opts.write_man:
        before, _, after = parts if parts else (page.read_text(), "", "")
        page.write_text(before + wanted + after)
    elif parts is None:
        problems.append("vantora.1.in has no CONFIGURATION section: run with --write-man")
    elif parts[1] != wanted:
        problems.append("vantora.1.in's CONFIGURATION section differs from docs/configuration.md: run with --write-man")

    for p in problems:
        print("docs_configuration:", p)
    counts = {}
    for section, _ in read:
        counts[section] = counts.get(section, 0) + 1
    print("docs_configuration: keys read:", ", ".join(f"[{s}] {n}" for s, n in sorted(counts.items())),
          f"({len(read)}); vantora.ini: {len(lines)} lines")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
