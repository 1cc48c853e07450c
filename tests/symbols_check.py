#!/usr/bin/env python3
"""Holds debian/liblreputils1.symbols to the version scripts and the changelog.

Each library of the symbols file has one line for each version node of its
version script (cmake/<name>.map for lib<name>.so.N), and no other. A line names
the first release that had the node: the oldest changelog entry that names the
node, or, where no entry names it, the release of the node's own number
(HXPLATFORM_1.3: 1.3.0). A private node carries no number: an entry must name it.

    tests/symbols_check.py SOURCE_DIR
"""
import os
import re
import sys

HEADER = re.compile(r"^lib(\w+)\.so\.\d+ \S+ #MINVER#$")
LINE = re.compile(r"^ \((?:symver)(?:\|optional)?\)(\S+) (\S+)$")
NODE = re.compile(r"^([A-Z][A-Z0-9_.]*) \{", re.MULTILINE)
ENTRY = re.compile(r"^\S+ \(([^)-]+)(?:-[^)]*)?\) ", re.MULTILINE)
NUMBERED = re.compile(r"^[A-Z]+_(\d+)\.(\d+)$")


def read(source_dir, *path):
    with open(os.path.join(source_dir, *path)) as file:
        return file.read()


def symbols_lines(text):
    """{library name: {node: release}} of the symbols file."""
    libraries = {}
    current = None
    for line in text.splitlines():
        header = HEADER.match(line)
        if header:
            current = libraries.setdefault(header.group(1), {})
            continue
        entry = LINE.match(line)
        if entry and current is not None:
            current[entry.group(1)] = entry.group(2)
    return libraries


def releases(changelog):
    """[(release, entry text)], oldest first."""
    starts = list(ENTRY.finditer(changelog))
    entries = []
    for i, start in enumerate(starts):
        end = starts[i + 1].start() if i + 1 < len(starts) else len(changelog)
        entries.append((start.group(1), changelog[start.end():end]))
    return list(reversed(entries))


def first_release(node, entries):
    for release, text in entries:
        if re.search(r"\b" + re.escape(node) + r"\b", text):
            return release
    numbered = NUMBERED.match(node)
    return f"{numbered.group(1)}.{numbered.group(2)}.0" if numbered else None


def problems(source_dir):
    entries = releases(read(source_dir, "debian", "changelog"))
    known = {release for release, _ in entries}
    found = []
    libraries = symbols_lines(read(source_dir, "debian", "liblreputils1.symbols"))
    maps = sorted(name[:-4] for name in os.listdir(os.path.join(source_dir, "cmake")) if name.endswith(".map"))
    found += [f"no lines for lib{name} (cmake/{name}.map)" for name in maps if name not in libraries]
    for library, lines in libraries.items():
        nodes = NODE.findall(read(source_dir, "cmake", f"{library}.map"))
        for node in sorted(set(lines) - set(nodes)):
            found.append(f"lib{library}: a line for {node}, which cmake/{library}.map does not define")
        for node in nodes:
            expected = first_release(node, entries)
            if expected is None:
                found.append(f"lib{library}: no changelog entry names {node}")
            elif expected not in known:
                found.append(f"lib{library}: {node} needs release {expected}, which the changelog lacks")
            elif node not in lines:
                found.append(f"lib{library}: no line for {node} (first released in {expected})")
            elif lines[node] != expected:
                found.append(f"lib{library}: {node} is given {lines[node]}, first released in {expected}")
    if not found and len(entries) < 2:
        found.append("the changelog has fewer than two entries")
    return found


def main():
    found = problems(sys.argv[1])
    for problem in found:
        print(problem)
    if not found:
        print("every version node has its line, with the release that first had it")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
