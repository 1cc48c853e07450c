#!/usr/bin/env python3
"""The ABI of the three shared libraries: the baseline in abi/ and the rules that a
change keeps. scripts/abi-check and scripts/abi-update run this.

  abi.py check  [BUILD_DIR]   build the libraries and classify their ABI against
                              the baseline
  abi.py update [BUILD_DIR]   the same; if the change is allowed, their ABI becomes
                              the baseline (done for a release)

The libraries are built in BUILD_DIR (default build/abi) in one configuration of
their own (g++, RelWithDebInfo, no flags from the environment): what the debug
information shows of an interface depends a little on the optimiser (a function
folded into an identical one keeps its symbol but loses its description).

The baseline of a library, abi/<library>.abi, is what abidw reads from the debug
information, kept to the interface: the symbols of the library's public version
nodes, the functions and variables they name and the types those reach. Types of
the C++ standard library keep their name and size only, so that the baseline does
not change with the members the implementation happens to use; the private node
(<PREFIX>_PRIVATE, abi/internal.suppr) is left out, source paths are dropped, and
the translation units are merged and sorted: any checkout gives the same bytes.
abi/release names the release whose ABI the baseline is.

A build of version C against the baseline of release B:
  - no change: passes.
  - an addition (functions or variables added, nothing removed or changed): passes
    when C has the major of B and a higher minor, and every added symbol carries the
    new node <PREFIX>_<major>.<minor> of C, which B does not have.
  - anything else is incompatible (a symbol removed or moved to another node, a
    changed function, variable or type): passes only with a new SONAME, that is a
    major above B's (the libraries are lib*.so.<major>), the runtime package renamed
    liblreputils<major> in debian/control and every public node <PREFIX>_<major>.*.
"""

import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ABI_DIR = os.path.join(SOURCE_DIR, "abi")
RELEASE_FILE = os.path.join(ABI_DIR, "release")
SUPPRESSIONS = os.path.join(ABI_DIR, "internal.suppr")
HEADER_DIRS = ["lreputils/include", "platform/hxpi/include", "platform/util/include"]
# Each library and its version-node prefix; the build, laid out like an install,
# holds them in lib/.
LIBRARIES = [("liblreputils", "LREPUTILS"),
             ("libhxplatform", "HXPLATFORM"),
             ("libhxutil", "HXUTIL")]
RUNTIME_PACKAGE = "liblreputils"
# Namespaces of the compiler's and the standard library's own types.
STANDARD_NAMESPACES = re.compile(r"^(std|__gnu_cxx|__cxxabiv1|__[a-z_0-9]*)$")
TYPE_REFERENCES = ("type-id", "naming-typedef-id")


class Failure(Exception):
    pass


def dotted(version):
    return ".".join(map(str, version))


def version_tuple(text):
    match = re.fullmatch(r"(\d+)\.(\d+)\.(\d+)", text.strip())
    if not match:
        raise Failure(f"not a version: {text!r}")
    return tuple(int(part) for part in match.groups())


def build(build_dir):
    configure = ["cmake", "-S", SOURCE_DIR, "-B", build_dir, "-G", "Ninja",
                 "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DCMAKE_CXX_COMPILER=g++",
                 "-DCMAKE_CXX_FLAGS=", "-DCMAKE_SHARED_LINKER_FLAGS=", "-DLREP_BUILD_TESTS=OFF",
                 "-DLREP_BUILD_TOOL=OFF", "-DLREP_INSTALL=OFF", "-DBUILD_SHARED_LIBS=ON",
                 # A new compiler's warning is no change of the interface.
                 "-DLREP_WERROR=OFF",
                 # Link-time optimisation changes which types the debug information
                 # describes, not the interface: the baseline is made without it.
                 "-DLREP_IPO=OFF"]
    for command in (configure, ["cmake", "--build", build_dir, "--target", "lreputils"]):
        result = subprocess.run(command, capture_output=True, text=True)
        if result.returncode != 0:
            raise Failure(f"{' '.join(command)}:\n{result.stdout}{result.stderr}")


def project_version(build_dir):
    cache = os.path.join(build_dir, "CMakeCache.txt")
    try:
        with open(cache) as file:
            for line in file:
                if line.startswith("CMAKE_PROJECT_VERSION:"):
                    return version_tuple(line.split("=", 1)[1])
    except FileNotFoundError:
        raise Failure(f"no build in {build_dir} (no CMakeCache.txt)")
    raise Failure(f"{cache} names no project version")


def library_path(build_dir, library, major):
    path = os.path.join(build_dir, "lib", f"{library}.so.{major}")
    if not os.path.exists(path):
        raise Failure(f"no {path}")
    return path


# --- Reading a library and keeping its interface -------------------------------

def is_standard(element_path):
    """Whether an element lies in a namespace of the standard library's types."""
    return any(e.tag == "namespace-decl" and STANDARD_NAMESPACES.match(e.get("name", ""))
               for e in element_path)


def merge_into(target, children):
    """Appends children to target: one namespace of a name, one type of an id (a
    class seen in several translation units gets the members of each), one function
    or variable of a symbol."""
    existing = {child_key(c): c for c in target}
    for child in children:
        key = child_key(child)
        if key not in existing:
            existing[key] = child
            target.append(child)
        elif child.tag in ("namespace-decl", "class-decl", "union-decl"):
            merge_into(existing[key], list(child))
        elif child.tag == "member-function" and child[0].get("elf-symbol-id"):
            # The translation unit that defines an exported member names its symbol.
            existing[key][:] = list(child)


def child_key(element):
    if element.tag == "member-function":
        return element.tag, element[0].get("mangled-name") or element[0].get("name")
    return (element.tag, element.get("id") or element.get("mangled-name")
            or element.get("name") or ET.tostring(element))


def walk(element, path):
    """Every element under element, with the elements that enclose it."""
    for child in element:
        yield child, path + [element]
        yield from walk(child, path + [element])


def references(element, follow_children):
    ids = [element.get(a) for a in TYPE_REFERENCES if element.get(a)]
    if follow_children:
        for child in element.iter():
            if child is not element:
                ids += [child.get(a) for a in TYPE_REFERENCES if child.get(a)]
    return ids


def keep_interface(instr):
    """Drops what the exported functions and variables do not reach. The types of
    the project are kept whole; those of the standard library by name and size (and
    the member types that the interface names)."""
    types = {}   # type id: (element, the elements that enclose it)
    pending = []
    for element, path in walk(instr, []):
        if element.get("id") is not None:
            types.setdefault(element.get("id"), (element, path))
        if element.get("elf-symbol-id"):
            pending.extend(references(element, True))
            pending.extend(outer.get("id") for outer in path if outer.tag in ("class-decl", "union-decl"))
    kept = set()
    kept_members = set()   # ids of the member-type elements of standard types kept
    while pending:
        type_id = pending.pop()
        if type_id in kept or type_id not in types:
            continue
        kept.add(type_id)
        element, path = types[type_id]
        standard = is_standard(path + [element])
        if standard and element.tag in ("class-decl", "union-decl"):
            pending.extend(references(element, False))
        else:
            pending.extend(references(element, True))
            pending.extend(inner.get("id") for inner in element.iter()
                           if inner is not element and inner.get("id") and inner.tag != "subrange")
        # A type declared inside another keeps the classes around it.
        for outer in path:
            if outer.tag in ("class-decl", "union-decl"):
                pending.append(outer.get("id"))
            elif outer.tag == "member-type":
                kept_members.add(id(outer))

    def prune(element, path):
        standard = is_standard(path + [element])
        for child in list(element):
            if child.get("id") is not None and child.tag != "subrange" and child.get("id") not in kept:
                element.remove(child)
            elif standard and element.tag in ("class-decl", "union-decl") and (
                    child.tag != "member-type" or id(child) not in kept_members):
                element.remove(child)
            elif standard and child.tag in ("function-decl", "var-decl"):
                element.remove(child)
            else:
                prune(child, path + [element])
                if child.tag == "namespace-decl" and len(child) == 0:
                    element.remove(child)
    prune(instr, [])


MEMBER_ORDER = {"base-class": 0, "data-member": 1, "member-type": 2, "member-function": 3}


def sort_declarations(element):
    """Declarations in an order of their own, whatever the translation units: those
    of a namespace by kind, name and id; a class's bases and data members as laid
    out, then its member types and functions by id and name."""
    if element.tag in ("abi-instr", "namespace-decl"):
        element[:] = sorted(element, key=lambda c: (c.tag, c.get("name", ""), c.get("id", ""),
                                                    c.get("mangled-name", "")))
    elif element.tag in ("class-decl", "union-decl"):
        def key(member):
            rank = MEMBER_ORDER.get(member.tag, 4)
            if rank <= 1:
                return (rank, "")
            return (rank, child_key(member)[1] if rank == 3 else ET.tostring(member, encoding="unicode"))
        element[:] = sorted(element, key=key)
    for child in element:
        sort_declarations(child)


def interface(library_file):
    """The library's interface as abixml text, the same from any checkout."""
    command = ["abidw", "--suppressions", SUPPRESSIONS, "--exported-interfaces-only",
               "--drop-private-types", "--no-corpus-path", "--no-comp-dir-path",
               "--no-show-locs", "--type-id-style", "hash"]
    for directory in HEADER_DIRS:
        command += ["--headers-dir", os.path.join(SOURCE_DIR, directory)]
    result = subprocess.run(command + [library_file], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure(f"abidw {library_file}: {result.stderr.strip()}")
    corpus = ET.fromstring(result.stdout)
    private = set()
    for symbols in corpus:
        if symbols.tag in ("elf-function-symbols", "elf-variable-symbols"):
            for symbol in list(symbols):
                if symbol.get("version", "").endswith("_PRIVATE"):
                    private.add(f"{symbol.get('name')}@@{symbol.get('version')}")
                    symbols.remove(symbol)
    for element, path in list(walk(corpus, [])):
        if element.get("elf-symbol-id") in private:
            holder = path[-1]
            if holder.tag == "member-function":
                path[-2].remove(holder)
            else:
                holder.remove(element)
    units = [c for c in corpus if c.tag == "abi-instr"]
    if not units:
        raise Failure(f"{library_file} has no debug information: build it with -g")
    merged = ET.Element("abi-instr", {k: v for k, v in units[0].attrib.items() if k != "path"})
    for unit in units:
        corpus.remove(unit)
        merge_into(merged, list(unit))
    keep_interface(merged)
    sort_declarations(merged)
    corpus.append(merged)
    ET.indent(corpus, space="  ")
    return ET.tostring(corpus, encoding="unicode") + "\n"


def symbols(abixml):
    """{symbol: version node} of the defined symbols."""
    corpus = ET.fromstring(abixml)
    return {s.get("name"): s.get("version", "")
            for group in corpus if group.tag in ("elf-function-symbols", "elf-variable-symbols")
            for s in group if s.get("is-defined") == "yes"}


# --- Comparing -------------------------------------------------------------------

ABIDIFF_ERROR, ABIDIFF_USAGE, ABIDIFF_CHANGE, ABIDIFF_INCOMPATIBLE = 1, 2, 4, 8


def compare(library, baseline, current, directory):
    """(kind, report): kind is "none", "addition" or "incompatible"."""
    paths = []
    for name, text in (("baseline", baseline), ("build", current)):
        path = os.path.join(directory, f"{library}.{name}.abi")
        with open(path, "w") as file:
            file.write(text)
        paths.append(path)
    result = subprocess.run(["abidiff", "--no-show-locs"] + paths, capture_output=True, text=True)
    if result.returncode & (ABIDIFF_ERROR | ABIDIFF_USAGE):
        raise Failure(f"abidiff {library}: {result.stderr.strip() or result.stdout.strip()}")
    report = [result.stdout.strip()] if result.returncode else []

    old, new = symbols(baseline), symbols(current)
    removed = sorted(set(old) - set(new))
    moved = sorted(s for s in set(old) & set(new) if old[s] != new[s])
    added = sorted(set(new) - set(old))
    for title, names in (("removed", removed), ("moved to another version node", moved)):
        if names:
            report.append(f"symbols {title}:\n" + "\n".join(
                f"  {demangle(s)} ({old[s]} -> {new.get(s, '-')})" for s in names))
    removed_or_changed = any(int(count) for count in re.findall(
        r"(\d+) (?:Removed|Changed)", result.stdout))
    if removed or moved or removed_or_changed or result.returncode & ABIDIFF_INCOMPATIBLE:
        return "incompatible", report
    if added or result.returncode & ABIDIFF_CHANGE:
        return "addition", report
    return "none", report


def demangle(symbol):
    result = subprocess.run(["c++filt", symbol], capture_output=True, text=True)
    return result.stdout.strip() or symbol


def runtime_packages():
    with open(os.path.join(SOURCE_DIR, "debian", "control")) as file:
        return re.findall(rf"^Package: ({RUNTIME_PACKAGE}\d+)$", file.read(), re.M)


def check(build_dir):
    """Classifies the build against the baseline; returns the interfaces it read.
    Raises Failure when the change breaks a rule."""
    current = project_version(build_dir)
    with open(RELEASE_FILE) as file:
        release = version_tuple(file.read())
    if current < release:
        raise Failure(f"the build ({dotted(current)}) is older than the baseline ({dotted(release)})")
    major, minor = current[0], current[1]

    interfaces, kinds, problems = {}, {}, []
    with tempfile.TemporaryDirectory() as scratch:
        for library, prefix in LIBRARIES:
            path = library_path(build_dir, library, major)
            interfaces[library] = interface(path)
            with open(os.path.join(ABI_DIR, f"{library}.abi")) as file:
                baseline = file.read()
            kind, report = compare(library, baseline, interfaces[library], scratch)
            kinds[library] = kind
            print(f"{library}: {'no change' if kind == 'none' else kind}")
            for part in report:
                print("  " + part.replace("\n", "\n  "))

            nodes = set(symbols(interfaces[library]).values())
            baseline_nodes = set(symbols(baseline).values())
            wrong = sorted(n for n in nodes if not re.fullmatch(rf"{prefix}_{major}\.(\d+)", n)
                           or int(n.split(".")[1]) > minor)
            if wrong:
                problems.append(f"{library}: version nodes {', '.join(wrong)}: each public node "
                                f"is {prefix}_{major}.<minor> for a minor up to {minor}")
            if kind == "addition":
                node = f"{prefix}_{major}.{minor}"
                old = symbols(baseline)
                misplaced = sorted(demangle(s) + f" ({n})" for s, n in
                                   symbols(interfaces[library]).items() if s not in old and n != node)
                if misplaced:
                    problems.append(f"{library}: added symbols outside the new node {node}:\n  "
                                    + "\n  ".join(misplaced))
                elif node in baseline_nodes:
                    problems.append(f"{library}: the added symbols need a node of their own; "
                                    f"{node} was released in {dotted(release)}")

    overall = ("incompatible" if "incompatible" in kinds.values()
               else "addition" if "addition" in kinds.values() else "none")
    if overall == "incompatible":
        if major <= release[0]:
            problems.append(f"an incompatible change needs a new SONAME: raise the major version "
                            f"above {release[0]} (now {dotted(current)}), rename the runtime package "
                            f"and the version nodes")
        elif runtime_packages() != [f"{RUNTIME_PACKAGE}{major}"]:
            problems.append(f"the runtime package for SONAME {major} is {RUNTIME_PACKAGE}{major}; "
                            f"debian/control has {', '.join(runtime_packages()) or 'none'}")
    elif overall == "addition" and (major != release[0] or minor <= release[1]):
        problems.append(f"an addition needs a new minor version: {release[0]}.{release[1] + 1}.0 "
                        f"or later with the major {release[0]} (now {dotted(current)}), and the added "
                        f"symbols under a new version node <PREFIX>_{release[0]}.{release[1] + 1}")
    verdict = {"none": "no change", "addition": "addition", "incompatible": "incompatible change"}
    print(f"ABI of {dotted(current)} against the baseline of {dotted(release)}: {verdict[overall]}")
    if problems:
        raise Failure("\n".join(problems))
    return interfaces


def update(build_dir):
    if os.path.exists(RELEASE_FILE):
        interfaces = check(build_dir)
    else:
        major = project_version(build_dir)[0]
        interfaces = {library: interface(library_path(build_dir, library, major))
                      for library, _ in LIBRARIES}
    for library, text in interfaces.items():
        with open(os.path.join(ABI_DIR, f"{library}.abi"), "w") as file:
            file.write(text)
    version = dotted(project_version(build_dir))
    with open(RELEASE_FILE, "w") as file:
        file.write(version + "\n")
    print(f"abi/ now holds the ABI of release {version}")


def main():
    sys.stdout.reconfigure(line_buffering=True)   # the report before the verdict on stderr
    if len(sys.argv) not in (2, 3) or sys.argv[1] not in ("check", "update"):
        sys.exit(__doc__)
    build_dir = os.path.abspath(sys.argv[2] if len(sys.argv) == 3
                                else os.path.join(SOURCE_DIR, "build", "abi"))
    try:
        build(build_dir)
        if sys.argv[1] == "check":
            check(build_dir)
        else:
            update(build_dir)
    except Failure as failure:
        print(f"{'abi-check' if sys.argv[1] == 'check' else 'abi-update'}: {failure}", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
