#!/usr/bin/env python3
"""Checks that the sources keep their layers.

Each source file (.h, .cpp, .c, .h.in) belongs to one layer, by its folder; a file may
include files of its own layer and of the layers that its layer uses, directly or through
another layer, never one of a layer above it or beside it:

  framework       framework/       uses nothing of ours
  domainkeys      domainkeys/      uses nothing of ours
  dkdaemons       dkdaemons/       uses framework, domainkeys
  milter          milter/          uses framework
  tui             tui/             uses nothing of ours
  setup-ops       setup/ops/       uses framework; no curses
  setup-terminal  setup/           uses setup-ops, tui: key wait, resize and interrupt
                                   work, teardown, dialogs, the wizard's state (every file
                                   of setup/ itself not below)
  setup-screens   setup/screens/   uses setup-terminal: the screens and the frames and key
                                   handling they share
  setup-wizard    setup/WizardMain.*, setup/ApplyStep.*   uses setup-screens: screen
                                   table, hooks, apply step
  setup-main      setup/main.cpp   uses setup-wizard
  tests           tests/, bench/, fuzz/   uses everything

Curses headers (by any spelling: <curses.h>, <ncursesw/curses.h>, <panel.h>, the C++
wrappers, ...) are included only by tui, the wizard's layers above setup-ops, and tests.
An include is looked up as the build finds it, in the including file's folder, the top of
the tree and tests/ (whose support headers a lower layer must not reach either).

The link lists of the CMake files (target_link_libraries, link_libraries) keep the same
layers: a target is in the layer of the folder of the CMake file that makes it and links
only libraries of the layers it may use; curses (ncurses, panel, ${CURSES_...} and what
find_library found under those names) only in the layers that may include it, and the
test frameworks (GTest, benchmark) only in tests.
No header includes itself through others. A unit is a header with its source (Foo.h,
Foo.cpp); the wizard's units must not include each other in a cycle (elsewhere a class
and the one it hands work to, a pool and its jobs say, may each include the other's
header in their sources). An include of a file of ours that is not there is a fault, and
so is a source file in a folder that no layer names. Build folders (those holding a
CMakeCache.txt, and build* at the top) and hidden folders are not looked at.

Usage: check-layers.py [TREE]        (default: the checkout that holds this script)
       check-layers.py --self-test   (runs the checker on small trees with known faults)
Exit status 0 when the tree keeps its layers, 1 otherwise.
"""

import os
import re
import sys
import tempfile

# Layer: the layers it uses directly. "tests" uses every other one.
USES = {
    "framework": [],
    "domainkeys": [],
    "dkdaemons": ["framework", "domainkeys"],
    "milter": ["framework"],
    "tui": [],
    "setup-ops": ["framework"],
    "setup-terminal": ["setup-ops", "tui"],
    "setup-screens": ["setup-terminal"],
    "setup-wizard": ["setup-screens"],
    "setup-main": ["setup-wizard"],
}
LAYERS = list(USES) + ["tests"]
USES["tests"] = list(USES)

# The top folders whose files are each in one layer; setup/ is divided further.
TOP_FOLDERS = {"framework": "framework", "domainkeys": "domainkeys", "dkdaemons": "dkdaemons",
               "milter": "milter", "tui": "tui", "tests": "tests", "bench": "tests",
               "fuzz": "tests"}
SETUP_FOLDERS = {"ops": "setup-ops", "screens": "setup-screens"}
# Files of setup/ itself above the terminal layer; every other one there is terminal.
SETUP_TOP_FILES = {"WizardMain": "setup-wizard", "ApplyStep": "setup-wizard",
                   "main": "setup-main"}

# The layers that may include curses and its panels, forms and menus.
CURSES_LAYERS = {"tui", "setup-terminal", "setup-screens", "setup-wizard", "setup-main",
                 "tests"}
# The headers of curses and its libraries, by file name; under an ncurses/ or ncursesw/
# folder every header is one of them.
CURSES_HEADERS = {"curses.h", "ncurses.h", "panel.h", "term.h", "form.h", "menu.h", "eti.h",
                  "unctrl.h", "termcap.h", "term_entry.h", "tic.h", "ncurses_dll.h",
                  "nc_tparm.h", "cursesw.h", "cursesp.h", "cursesf.h", "cursesm.h",
                  "cursslk.h", "cursesapp.h", "etip.h"}
CURSES_FOLDERS = {"ncurses", "ncursesw"}

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
SOURCE_SUFFIXES = (".h.in", ".h", ".cpp", ".c")


def is_curses_header(target):
    """Whether an include names a header of curses or its panels, forms and menus."""
    parts = target.replace("\\", "/").split("/")
    return parts[-1] in CURSES_HEADERS or (len(parts) > 1 and parts[0] in CURSES_FOLDERS)


def closure(layer):
    """The layers that `layer` may include: itself and all it uses, directly or not."""
    seen = {layer}
    pending = [layer]
    while pending:
        for used in USES[pending.pop()]:
            if used not in seen:
                seen.add(used)
                pending.append(used)
    return seen


ALLOWED = {layer: closure(layer) for layer in LAYERS}


def unit_of(relative):
    """'setup/screens/Foo.cpp' -> 'setup/screens/Foo'; None for a file that is not a source."""
    for suffix in SOURCE_SUFFIXES:
        if relative.endswith(suffix):
            return relative[: -len(suffix)]
    return None


def layer_of(unit):
    """The layer of a unit (a path relative to the tree, without suffix), or None."""
    parts = unit.split("/")
    if len(parts) < 2:
        return None
    if parts[0] in TOP_FOLDERS:
        return TOP_FOLDERS[parts[0]]
    if parts[0] != "setup":
        return None
    if len(parts) == 2:
        return SETUP_TOP_FILES.get(parts[1], "setup-terminal")
    if len(parts) == 3 and parts[1] in SETUP_FOLDERS:
        return SETUP_FOLDERS[parts[1]]
    return None


def is_build_folder(path, top_level):
    name = os.path.basename(path)
    return (name.startswith(".") or name == "__pycache__" or
            os.path.isfile(os.path.join(path, "CMakeCache.txt")) or
            (top_level and name.startswith("build")))


def resolve(tree, including_dir, target, bracket):
    """(unit, file) of the tree that an include names, the file relative to the tree;
    (None, None) for one that is not ours; ('!missing', None) for a path into one of our
    source folders that names no file."""
    first = target.split("/")[0]
    ours = "/" in target and (first in TOP_FOLDERS or first == "setup")
    candidates = []
    if bracket == '"':
        candidates.append(os.path.join(including_dir, target))
    # The top of the tree and tests/ are include folders of the build (the latter of the
    # test programs, and of every target that links one of its libraries): with either
    # bracket an include may reach a file through them, from whatever layer.
    candidates.append(os.path.join(tree, target))
    candidates.append(os.path.join(tree, "tests", target))
    for path in candidates:
        for suffix in ("", ".in"):
            if os.path.isfile(path + suffix):
                relative = os.path.relpath(os.path.normpath(path + suffix), tree)
                if relative.startswith(".."):
                    return None, None
                relative = relative.replace(os.sep, "/")
                return unit_of(relative), relative
    return ("!missing" if ours else None), None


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


def source_files(tree):
    """(path, path relative to the tree) of every source file, build folders left out."""
    for folder, subfolders, names in os.walk(tree):
        top_level = os.path.abspath(folder) == os.path.abspath(tree)
        subfolders[:] = sorted(d for d in subfolders
                               if not is_build_folder(os.path.join(folder, d), top_level))
        for file_name in sorted(names):
            path = os.path.join(folder, file_name)
            relative = os.path.relpath(path, tree).replace(os.sep, "/")
            if unit_of(relative) is not None:
                yield path, relative


def check_include(layer, other_layer, where, target):
    """The problem with one include between units of two layers, or None."""
    if other_layer in ALLOWED[layer]:
        return None
    direction = "upward" if layer in ALLOWED[other_layer] else "sideways"
    uses = ", ".join(sorted(ALLOWED[layer] - {layer})) or "nothing of ours"
    return "%s: %s include, the %s layer includes %s of the %s layer (it may use: %s)" % (
        where, direction, layer, target, other_layer, uses)


def is_header(relative):
    return relative.endswith(".h") or relative.endswith(".h.in")


def check(tree):
    """Returns (problems, summary): a list of texts, empty when the tree is sound."""
    problems = []
    graph = {}  # between the wizard's units
    headers = {}  # between header files
    units_by_layer = {layer: set() for layer in LAYERS}
    files = 0
    edges = set()
    for path, relative in source_files(tree):
        unit = unit_of(relative)
        files += 1
        layer = layer_of(unit)
        if layer is None:
            problems.append("%s: in no layer (a folder this check does not know)" % relative)
            continue
        units_by_layer[layer].add(unit)
        if layer.startswith("setup-"):
            graph.setdefault(unit, set())
        if is_header(relative):
            headers.setdefault(relative, set())
        with open(path, encoding="utf-8", errors="replace") as source:
            for number, line in enumerate(source, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                bracket, target = match.groups()
                where = "%s:%d" % (relative, number)
                if is_curses_header(target) and layer not in CURSES_LAYERS:
                    problems.append("%s: the %s layer includes curses (%s)" % (where, layer, target))
                    continue
                other, other_file = resolve(tree, os.path.dirname(path), target, bracket)
                if other == "!missing":
                    problems.append("%s: includes %s, which is missing" % (where, target))
                    continue
                if other is None:
                    continue
                if is_header(relative) and is_header(other_file):
                    headers[relative].add(other_file)
                if other == unit:
                    continue
                other_layer = layer_of(other)
                if other_layer is None:
                    continue  # reported for that file itself
                if layer.startswith("setup-") and other_layer.startswith("setup-"):
                    graph[unit].add(other)
                edges.add((unit, other))
                problem = check_include(layer, other_layer, where, target)
                if problem:
                    problems.append(problem)
    link_problems, links = check_links(tree)
    problems.extend(link_problems)
    for cycle in find_cycles(graph):
        problems.append("cycle of includes between the units: %s" % ", ".join(sorted(cycle)))
    for cycle in find_cycles(headers):
        problems.append("cycle of includes between the headers: %s" % ", ".join(sorted(cycle)))
    for layer in LAYERS:
        if not units_by_layer[layer]:
            problems.append("no file in the %s layer: is %s the checkout?" % (layer, tree))
    summary = "%d files in %d units (%s), %d includes between units, %d libraries linked" % (
        files, sum(len(units) for units in units_by_layer.values()),
        ", ".join("%s %d" % (layer, len(units_by_layer[layer])) for layer in LAYERS), len(edges),
        links)
    return problems, summary


CMAKE_COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries|link_libraries|"
                           r"find_library)\s*\(([^()]*)\)", re.IGNORECASE)
LINK_KEYWORDS = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE",
                 "LINK_INTERFACE_LIBRARIES", "debug", "optimized", "general"}
# Libraries of curses and its panels, forms and menus, as a link list names them.
CURSES_LIBRARY = re.compile(r"^(-l)?(n?cursesw?|panelw?|formw?|menuw?|tinfow?)$|^Curses::|"
                            r"^PkgConfig::N?CURSES|^\$\{CURSES_", re.IGNORECASE)
# Libraries that only tests may link: the test frameworks.
TEST_LIBRARY = re.compile(r"^(GTest::|gtest|gmock|benchmark)", re.IGNORECASE)


def cmake_files(tree):
    """(path, path relative to the tree) of every CMake file, build folders left out."""
    for folder, subfolders, names in os.walk(tree):
        top_level = os.path.abspath(folder) == os.path.abspath(tree)
        subfolders[:] = sorted(d for d in subfolders
                               if not is_build_folder(os.path.join(folder, d), top_level))
        for file_name in sorted(names):
            if file_name == "CMakeLists.txt" or file_name.endswith(".cmake"):
                path = os.path.join(folder, file_name)
                yield path, os.path.relpath(path, tree).replace(os.sep, "/")


def cmake_commands(path):
    """(command in lower case, its words, line number) of the commands of a CMake file that
    the link check reads."""
    with open(path, encoding="utf-8", errors="replace") as source:
        text = source.read()
    text = re.sub(r"#[^\n]*", lambda comment: " " * len(comment.group(0)), text)
    for match in CMAKE_COMMAND.finditer(text):
        words = [word.strip('"') for word in match.group(2).split()]
        yield match.group(1).lower(), words, text.count("\n", 0, match.start()) + 1


def check_links(tree):
    """(problems, number of libraries linked) of the link lists. The problems: a target of one layer that links a library of a layer
    it may not use, curses outside the layers that may include it, or a test framework
    outside the tests. A target is in the layer of the folder of the CMake file that makes
    it; a link list whose target is not named plainly is in the layer of its own file."""
    target_layers = {}
    curses_variables = set()
    commands = []
    for path, relative in cmake_files(tree):
        layer = layer_of(relative.rsplit("/", 1)[0] + "/CMakeLists") if "/" in relative else None
        for command, words, number in cmake_commands(path):
            commands.append((layer, "%s:%d" % (relative, number), command, words))
            if command in ("add_library", "add_executable") and words and layer:
                target_layers[words[0]] = layer
            elif command == "find_library" and words:
                names = [word for word in words[1:] if word not in ("NAMES", "REQUIRED")]
                if any(CURSES_LIBRARY.match(name) for name in names):
                    curses_variables.add("${%s}" % words[0])
    problems = []
    links = 0
    for layer, where, command, words in commands:
        if command == "target_link_libraries" and words:
            layer = target_layers.get(words[0], layer)
            words = words[1:]
        elif command != "link_libraries":
            continue
        if layer is None:
            continue
        for word in words:
            if word in LINK_KEYWORDS:
                continue
            links += 1
            if (CURSES_LIBRARY.match(word) or word in curses_variables) and (
                    layer not in CURSES_LAYERS):
                problems.append("%s: the %s layer links curses (%s)" % (where, layer, word))
            elif TEST_LIBRARY.match(word) and layer != "tests":
                problems.append("%s: the %s layer links a test library (%s)" % (
                    where, layer, word))
            elif word in target_layers:
                problem = check_include(layer, target_layers[word], where, word)
                if problem:
                    problems.append(problem.replace(" include, ", " link, ").replace(
                        " includes ", " links "))
    return problems, links


def write_tree(base, files):
    for relative, text in files.items():
        path = os.path.join(base, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(text)
    return base


# A small tree that keeps its layers, with a file or two in each.
SOUND_TREE = {
    "framework/Log.h": "#pragma once\n#include <string>\n",
    "framework/Log.cpp": '#include "framework/Log.h"\n#include "framework/Pool.h"\n',
    "framework/Pool.h": "#pragma once\n#include <string>\n",
    "framework/Pool.cpp": '#include "framework/Pool.h"\n#include "framework/Job.h"\n',
    "framework/Job.h": "#pragma once\nclass Pool;\n",
    "framework/Job.cpp": '#include "framework/Job.h"\n#include "framework/Pool.h"\n',
    "domainkeys/domainkeys.h": "#pragma once\n#include <openssl/evp.h>\n",
    "domainkeys/Parser.cpp": '#include "domainkeys/domainkeys.h"\n',
    "dkdaemons/Signer.cpp":
        '#include "dkdaemons/Signer.h"\n#include "domainkeys/domainkeys.h"\n'
        '#include "framework/Pool.h"\n',
    "dkdaemons/Signer.h": "#pragma once\n",
    "milter/Bridge.cpp": '#include "framework/Log.h"\n#include <libmilter/mfapi.h>\n',
    "tui/Window.h": "#pragma once\n#include <panel.h>\n",
    "tui/Button.cpp": '#include "tui/Window.h"\n#include <curses.h>\n',
    "setup/ops/Host.h": "#pragma once\n#include <string>\n",
    "setup/ops/Host.cpp":
        '#include "setup/ops/Host.h"\n#include "Generated.h"\n#include "framework/Log.h"\n',
    "setup/ops/Generated.h.in": "#define X 1\n",
    "setup/ops/AdminClient.cpp": '#include "setup/ops/ServerControl.h"\n',
    "setup/ops/AdminClient.h": "#pragma once\n",
    "setup/ops/ServerControl.h": "#pragma once\n",
    "setup/Keys.h": "#pragma once\n#include <curses.h>\n",
    "setup/Keys.cpp":
        '#include "setup/Keys.h"\n#include "setup/ops/Host.h"\n#include "tui/Window.h"\n',
    "setup/screens/First.cpp":
        '#include "setup/screens/Second.h"\n#include "setup/Keys.h"\n#include "framework/Log.h"\n',
    "setup/screens/First.h": "#pragma once\n",
    "setup/screens/Second.h": "#pragma once\n",
    "setup/WizardMain.cpp": '#include "setup/screens/First.h"\n',
    "setup/WizardMain.h": "#pragma once\n",
    "setup/main.cpp": '#include "setup/WizardMain.h"\n',
    "tests/support/Files.h": "#pragma once\n",
    "tests/setup/HostTest.cpp":
        '#include "setup/ops/Host.h"\n#include "setup/WizardMain.h"\n#include "support/Files.h"\n',
    "tests/e2e/dk/World.cpp":
        '#include "World.h"\n#include "dkdaemons/Signer.h"\n#include "milter/Bridge.h"\n',
    "tests/e2e/dk/World.h": "#pragma once\n",
    "milter/Bridge.h": "#pragma once\n",
    "bench/tui/bench.cpp": '#include "tui/Window.h"\n#include "support/Files.h"\n',
    "fuzz/framework/fuzz.cpp": '#include "framework/Log.h"\n',
    # Not looked at: a build folder and a hidden one, with includes that break every rule.
    "build-asan/gen/Odd.cpp": '#include "setup/main.h"\n#include "framework/Gone.h"\n',
    "tests/out/CMakeCache.txt": "",
    "tests/out/Odd.cpp": '#include "setup/main.h"\n',
    ".cache/Odd.cpp": '#include "setup/main.h"\n',
    # The link lists, each target linking what its layer may use.
    "framework/CMakeLists.txt":
        "add_library(zuv_framework STATIC Log.cpp Pool.cpp Job.cpp)\n"
        "target_link_libraries(zuv_framework PUBLIC pthread) # not ncurses\n",
    "domainkeys/CMakeLists.txt":
        "add_library(zuv_domainkeys STATIC Parser.cpp)\n"
        "target_link_libraries(zuv_domainkeys PUBLIC OpenSSL::Crypto resolv)\n",
    "dkdaemons/CMakeLists.txt":
        "add_library(zuv_dkdaemons STATIC Signer.cpp)\n"
        "target_link_libraries(zuv_dkdaemons\n  PUBLIC zuv_framework zuv_domainkeys)\n",
    "milter/CMakeLists.txt":
        "add_library(zuv_milter STATIC Bridge.cpp)\n"
        "target_link_libraries(zuv_milter PUBLIC zuv_framework)\n"
        "add_executable(zuvmilter main.cpp)\ntarget_link_libraries(zuvmilter PRIVATE zuv_milter)\n",
    "tui/CMakeLists.txt":
        "find_package(Curses REQUIRED)\nfind_library(PANEL_LIB NAMES panel REQUIRED)\n"
        "add_library(zuv_tui STATIC Button.cpp)\n"
        "target_link_libraries(zuv_tui PUBLIC ${PANEL_LIB} ${CURSES_LIBRARIES})\n",
    "setup/ops/CMakeLists.txt":
        "add_library(zuv_setup_ops STATIC Host.cpp AdminClient.cpp)\n"
        "target_link_libraries(zuv_setup_ops PUBLIC zuv_framework)\n",
    "setup/wizard.cmake":
        "add_executable(zuvsetup main.cpp WizardMain.cpp Keys.cpp)\n"
        "target_link_libraries(zuvsetup PRIVATE zuv_setup_ops zuv_tui ncursesw)\n",
    "tests/support/CMakeLists.txt":
        "add_library(zuv_testsupport STATIC Files.cpp)\n"
        "target_link_libraries(zuv_testsupport PUBLIC GTest::gtest)\n",
    "tests/setup/CMakeLists.txt":
        "add_executable(host_tests HostTest.cpp)\n"
        "target_link_libraries(host_tests PRIVATE zuv_setup_ops zuv_tui zuv_testsupport\n"
        "  zuv_dkdaemons zuv_milter GTest::gtest_main)\n",
    "cmake/Testing.cmake":
        "function(add_test_program NAME)\n  add_executable(${NAME} ${ARGN})\n"
        "  target_link_libraries(${NAME} PRIVATE GTest::gtest)\nendfunction()\n",
}

def framework_links(items, before=""):
    """A framework/CMakeLists.txt whose target links `items` (after the text `before`)."""
    return {"framework/CMakeLists.txt": before + "add_library(zuv_framework STATIC Log.cpp)\n"
            "target_link_libraries(zuv_framework %s)\n" % items}


# What goes wrong, the change to the sound tree, and words the report must hold.
FAULTS = [
    ("framework using a daemon", {"framework/Log.cpp": '#include "dkdaemons/Signer.h"\n'},
     "upward include"),
    ("framework using the bridge", {"framework/Pool.h": '#include "milter/Bridge.h"\n'},
     "upward include"),
    ("library using the framework",
     {"domainkeys/Parser.cpp": '#include "framework/Log.h"\n'}, "sideways include"),
    ("signer using the bridge", {"dkdaemons/Signer.h": '#include "milter/Bridge.h"\n'},
     "sideways include"),
    ("bridge using the signer", {"milter/Bridge.cpp": '#include "dkdaemons/Signer.h"\n'},
     "sideways include"),
    ("bridge using the library", {"milter/Bridge.h": '#include "domainkeys/domainkeys.h"\n'},
     "sideways include"),
    ("widgets using the wizard", {"tui/Button.cpp": '#include "setup/Keys.h"\n'},
     "upward include"),
    ("widgets using the framework", {"tui/Window.h": '#include "framework/Log.h"\n'},
     "sideways include"),
    ("framework using the test library",
     {"framework/Log.cpp": '#include "tests/support/Files.h"\n'}, "upward include"),
    ("operations using the terminal layer", {"setup/ops/Host.cpp": '#include "setup/Keys.h"\n'},
     "upward include"),
    ("screen reaching the main loop",
     {"setup/screens/Second.cpp": '#include "setup/WizardMain.h"\n'}, "upward include"),
    ("cycle inside a layer",
     {"setup/screens/Second.cpp": '#include "setup/screens/First.h"\n'}, "cycle"),
    ("cycle in the operations",
     {"setup/ops/ServerControl.cpp": '#include "setup/ops/AdminClient.h"\n'}, "cycle"),
    ("relative include in a cycle", {"setup/screens/Second.cpp": '#include "First.h"\n'},
     "cycle"),
    ("headers including each other",
     {"framework/Log.h": '#include "framework/Pool.h"\n', "framework/Pool.h": '#include "Log.h"\n'},
     "cycle of includes between the headers"),
    ("header including itself through two others",
     {"framework/Log.h": '#include "framework/Pool.h"\n',
      "framework/Pool.h": '#include "framework/Job.h"\n',
      "framework/Job.h": '#include "framework/Log.h"\n'}, "cycle of includes between the headers"),
    ("curses in the operations", {"setup/ops/Host.h": "#include <panel.h>\n"}, "curses"),
    ("curses in the framework", {"framework/Log.h": "#include <ncurses.h>\n"}, "curses"),
    ("curses in the bridge", {"milter/Bridge.h": "#include <curses.h>\n"}, "curses"),
    ("wide curses in the framework", {"framework/Log.h": "#include <ncursesw/curses.h>\n"},
     "includes curses"),
    ("panels of the curses folder in the framework",
     {"framework/Pool.h": '#include "ncurses/panel.h"\n'}, "includes curses"),
    ("curses C++ wrapper in the operations", {"setup/ops/Host.cpp": "#include <cursesw.h>\n"},
     "includes curses"),
    ("framework using the test library in brackets",
     {"framework/Job.cpp": "#include <tests/support/Files.h>\n"}, "upward include"),
    ("framework using the test library through its include folder",
     {"framework/Job.h": '#include "support/Files.h"\n'}, "upward include"),
    ("framework linking ncurses",
     framework_links("PUBLIC pthread\n  ncursesw"), "links curses"),
    ("framework linking curses through the package's variable",
     framework_links("PUBLIC ${CURSES_LIBRARIES}"), "links curses"),
    ("bridge linking the panel library it found",
     {"milter/CMakeLists.txt": "find_library(PANEL_FOUND panel)\n"
                               "add_library(zuv_milter STATIC Bridge.cpp)\n"
                               "target_link_libraries(zuv_milter PUBLIC ${PANEL_FOUND})\n"},
     "links curses"),
    ("framework linking the test library",
     framework_links("PRIVATE zuv_testsupport"), "upward link"),
    ("framework linking a test framework",
     framework_links("PUBLIC GTest::gtest"), "links a test library"),
    ("framework folder linking the test library for all its targets",
     framework_links("PUBLIC pthread", before="link_libraries(zuv_testsupport)\n"),
     "upward link"),
    ("operations linking the widget toolkit",
     {"setup/ops/CMakeLists.txt": "add_library(zuv_setup_ops STATIC Host.cpp)\n"
                                  "target_link_libraries(zuv_setup_ops PUBLIC zuv_tui)\n"},
     "sideways link"),
    ("bridge linking the signer",
     {"milter/CMakeLists.txt": "add_library(zuv_milter STATIC Bridge.cpp)\n"
                               "target_link_libraries(zuv_milter PUBLIC zuv_framework\n"
                               "  zuv_dkdaemons)\n"}, "sideways link"),
    ("widget toolkit in the operations", {"setup/ops/Host.h": '#include "tui/Window.h"\n'},
     "sideways include"),
    ("include of a missing wizard file", {"setup/Keys.h": '#include "setup/Gone.h"\n'},
     "missing"),
    ("include of a missing framework file",
     {"dkdaemons/Signer.h": '#include "framework/Gone.h"\n'}, "missing"),
    ("file in an unknown folder of setup/", {"setup/extra/Odd.h": "#pragma once\n"},
     "in no layer"),
    ("file in an unknown top folder", {"shared/Odd.cpp": "int x;\n"}, "in no layer"),
    ("file at the top of the tree", {"Odd.h": "#pragma once\n"}, "in no layer"),
]


def self_test():
    """Runs the check on a sound tree and on trees with one fault each."""
    failures = 0
    with tempfile.TemporaryDirectory() as base:
        problems, _ = check(write_tree(os.path.join(base, "sound"), SOUND_TREE))
        if problems:
            print("self-test: the sound tree was refused: %s" % problems)
            failures += 1
        for i, (what, change, expected) in enumerate(FAULTS):
            tree = dict(SOUND_TREE)
            tree.update(change)
            problems, _ = check(write_tree(os.path.join(base, "fault%d" % i), tree))
            if not any(expected in problem for problem in problems):
                print("self-test: %s was not reported (got %s)" % (what, problems))
                failures += 1
        os.makedirs(os.path.join(base, "nothing-here"))
        problems, _ = check(os.path.join(base, "nothing-here"))
        if not any("no file in the" in problem for problem in problems):
            print("self-test: an empty folder was not refused")
            failures += 1
    print("self-test: %d of %d cases as expected" % (len(FAULTS) + 2 - failures, len(FAULTS) + 2))
    return 1 if failures else 0


def main(arguments):
    if arguments[1:] == ["--self-test"]:
        return self_test()
    if len(arguments) > 2:
        print(__doc__)
        return 1
    here = os.path.dirname(os.path.abspath(arguments[0]))
    tree = arguments[1] if len(arguments) == 2 else os.path.join(here, "..")
    tree = os.path.normpath(tree)
    problems, summary = check(tree)
    for problem in problems:
        print(problem)
    if problems:
        print("%s: %d problems with the layers (%s)" % (tree, len(problems), summary))
        return 1
    print("%s: layers kept, no include upward or sideways, no cycle: %s" % (tree, summary))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
