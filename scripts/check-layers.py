#!/usr/bin/env python3
"""Checks that the setup wizard's sources keep their layers.

The layers, lowest first; a file may include files of its own layer and of the layers
below it, never one of a layer above:

  ops       setup/ops/        operations on the host and the mail server; no curses
  terminal  setup/            key wait, resize and interrupt work, teardown, dialogs,
                              the wizard's state (every file of setup/ itself not below)
  screens   setup/screens/    the screens and the frames and key handling they share
  wizard    setup/WizardMain.*, setup/ApplyStep.*   screen table, hooks, apply step
  main      setup/main.cpp

A unit is a header with its source (Foo.h, Foo.cpp). Besides the direction, the units
must not include each other in a cycle.

Usage: check-layers.py [SETUP_DIR]   (default: the setup/ folder beside scripts/)
       check-layers.py --self-test    (runs the checker on small trees with known faults)
Exit status 0 when the tree keeps its layers, 1 otherwise.
"""

import os
import re
import sys
import tempfile

LAYERS = ["ops", "terminal", "screens", "wizard", "main"]

# Files of setup/ itself above the terminal layer; every other one there is terminal.
TOP_FILES = {"WizardMain": "wizard", "ApplyStep": "wizard", "main": "main"}

FOLDERS = {"ops": "ops", "screens": "screens"}

# What the server-side operations must not use.
CURSES_HEADERS = {"curses.h", "ncurses.h", "panel.h", "term.h", "form.h", "menu.h"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h.in", ".h", ".cpp")


def unit_of(relative):
    """'screens/Foo.cpp' -> 'screens/Foo'; None for a file that is not a source."""
    for suffix in SOURCE_SUFFIXES:
        if relative.endswith(suffix):
            return relative[: -len(suffix)]
    return None


def layer_of(unit):
    parts = unit.split("/")
    if len(parts) == 1:
        return TOP_FILES.get(parts[0], "terminal")
    if len(parts) == 2 and parts[0] in FOLDERS:
        return FOLDERS[parts[0]]
    return None


def resolve(setup_dir, including_dir, target):
    """The unit inside setup_dir that an include names, None for one outside it, or
    the string '!missing' for a setup/ path that names no file."""
    root = os.path.dirname(os.path.abspath(setup_dir))
    name = os.path.basename(os.path.abspath(setup_dir))
    candidates = []
    if target.startswith(name + "/"):
        candidates.append(os.path.join(root, target))
    else:
        candidates.append(os.path.join(including_dir, target))
    for path in candidates:
        for suffix in ("", ".in"):
            if os.path.isfile(path + suffix):
                relative = os.path.relpath(path + suffix, setup_dir)
                if relative.startswith(".."):
                    return None
                return unit_of(relative.replace(os.sep, "/"))
    return "!missing" if target.startswith(name + "/") else None


def find_cycles(graph):
    """Strongly connected components with more than one unit (Tarjan)."""
    index = {}
    low = {}
    stack = []
    on_stack = set()
    cycles = []
    counter = [0]

    def visit(node):
        index[node] = low[node] = counter[0]
        counter[0] += 1
        stack.append(node)
        on_stack.add(node)
        for following in sorted(graph.get(node, ())):
            if following not in index:
                visit(following)
                low[node] = min(low[node], low[following])
            elif following in on_stack:
                low[node] = min(low[node], index[following])
        if low[node] == index[node]:
            component = set()
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.add(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(component)

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return cycles


def check(setup_dir):
    """Returns (problems, summary): a list of texts, empty when the tree is sound."""
    problems = []
    graph = {}
    units_by_layer = {layer: set() for layer in LAYERS}
    files = 0
    edges = set()
    for folder, _, names in os.walk(setup_dir):
        for file_name in sorted(names):
            path = os.path.join(folder, file_name)
            relative = os.path.relpath(path, setup_dir).replace(os.sep, "/")
            unit = unit_of(relative)
            if unit is None:
                continue
            files += 1
            layer = layer_of(unit)
            if layer is None:
                problems.append("%s: in no layer (a folder this check does not know)" % relative)
                continue
            units_by_layer[layer].add(unit)
            graph.setdefault(unit, set())
            with open(path, encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    bracket, target = match.groups()
                    where = "%s:%d" % (relative, number)
                    if layer == "ops" and (target in CURSES_HEADERS or target.startswith("tui/")):
                        problems.append("%s: the server-side operations include curses or "
                                        "the widget toolkit (%s)" % (where, target))
                    if bracket == "<":
                        continue
                    other = resolve(setup_dir, folder, target)
                    if other is None:
                        continue
                    if other == "!missing":
                        problems.append("%s: includes %s, which is missing" % (where, target))
                        continue
                    if other == unit:
                        continue
                    other_layer = layer_of(other)
                    if other_layer is None:
                        continue  # reported for that file itself
                    graph[unit].add(other)
                    edges.add((unit, other))
                    if LAYERS.index(other_layer) > LAYERS.index(layer):
                        problems.append("%s: upward include, %s layer includes %s of the %s "
                                        "layer" % (where, layer, target, other_layer))
    for cycle in find_cycles(graph):
        problems.append("cycle of includes between the units: %s" % ", ".join(sorted(cycle)))
    for layer in LAYERS:
        if not units_by_layer[layer]:
            problems.append("no file in the %s layer: is %s the wizard's folder?" % (layer, setup_dir))
    summary = "%d files in %d units (%s), %d includes between units" % (
        files, sum(len(units) for units in units_by_layer.values()),
        ", ".join("%s %d" % (layer, len(units_by_layer[layer])) for layer in LAYERS), len(edges))
    return problems, summary


def write_tree(base, files):
    for relative, text in files.items():
        path = os.path.join(base, "setup", relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    return os.path.join(base, "setup")


def self_test():
    """Runs the check on a sound tree and on trees with one fault each."""
    sound = {
        "ops/Host.h": "#pragma once\n#include <string>\n",
        "ops/Host.cpp": '#include "setup/ops/Host.h"\n#include "Generated.h"\n',
        "ops/Generated.h.in": "#define X 1\n",
        "ops/AdminClient.cpp": '#include "setup/ops/ServerControl.h"\n',
        "ops/AdminClient.h": "#pragma once\n",
        "ops/ServerControl.h": "#pragma once\n",
        "Keys.h": "#pragma once\n#include <curses.h>\n",
        "Keys.cpp": '#include "setup/Keys.h"\n#include "setup/ops/Host.h"\n#include "tui/Window.h"\n',
        "screens/First.cpp": '#include "setup/screens/Second.h"\n#include "setup/Keys.h"\n',
        "screens/First.h": "#pragma once\n",
        "screens/Second.h": "#pragma once\n",
        "WizardMain.cpp": '#include "setup/screens/First.h"\n',
        "main.cpp": '#include "setup/WizardMain.h"\n',
        "WizardMain.h": "#pragma once\n",
    }
    faults = [
        ("upward include", {"ops/Host.cpp": '#include "setup/Keys.h"\n'}, "upward include"),
        ("screen reaching the main loop",
         {"screens/Second.cpp": '#include "setup/WizardMain.h"\n'}, "upward include"),
        ("cycle inside a layer", {"screens/Second.cpp": '#include "setup/screens/First.h"\n'},
         "cycle"),
        ("cycle in the operations",
         {"ops/ServerControl.cpp": '#include "setup/ops/AdminClient.h"\n'}, "cycle"),
        ("relative include in a cycle", {"screens/Second.cpp": '#include "First.h"\n'}, "cycle"),
        ("curses in the operations", {"ops/Host.h": "#include <panel.h>\n"}, "curses"),
        ("widget toolkit in the operations", {"ops/Host.h": '#include "tui/Button.h"\n'},
         "curses"),
        ("include of a missing file", {"Keys.h": '#include "setup/Gone.h"\n'}, "missing"),
        ("file outside the layers", {"extra/Odd.h": "#pragma once\n"}, "in no layer"),
    ]
    failures = 0
    with tempfile.TemporaryDirectory() as base:
        problems, _ = check(write_tree(os.path.join(base, "sound"), sound))
        if problems:
            print("self-test: the sound tree was refused: %s" % problems)
            failures += 1
        for i, (what, change, expected) in enumerate(faults):
            tree = dict(sound)
            tree.update(change)
            problems, _ = check(write_tree(os.path.join(base, "fault%d" % i), tree))
            if not any(expected in problem for problem in problems):
                print("self-test: %s was not reported (got %s)" % (what, problems))
                failures += 1
        problems, _ = check(os.path.join(base, "nothing-here"))
        if not any("no file in the" in problem for problem in problems):
            print("self-test: an empty folder was not refused")
            failures += 1
    print("self-test: %d of %d cases as expected" % (len(faults) + 2 - failures, len(faults) + 2))
    return 1 if failures else 0


def main(arguments):
    if arguments[1:] == ["--self-test"]:
        return self_test()
    if len(arguments) > 2:
        print(__doc__)
        return 1
    here = os.path.dirname(os.path.abspath(arguments[0]))
    setup_dir = arguments[1] if len(arguments) == 2 else os.path.join(here, "..", "setup")
    setup_dir = os.path.normpath(setup_dir)
    problems, summary = check(setup_dir)
    for problem in problems:
        print(problem)
    if problems:
        print("%s: %d problems with the layers (%s)" % (setup_dir, len(problems), summary))
        return 1
    print("%s: layers kept, no include upward, no cycle: %s" % (setup_dir, summary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
