"""docs/operations.md names every operation in each face: the C exports of Tarsa300.h,
the C++ interface of Tarsa300.hpp, the Python package and the tool's commands, each
name one that exists, each one that exists named (or listed as no operation), with a
manual section that exists.

Run by ctest with TARSA_SOURCE_DIR (the tree), TARSA_TOOL (the built tarsa) and the
built package on PYTHONPATH."""

import inspect
import os
import pathlib
import re
import subprocess
import sys

import pytest
import tarsa300

SOURCE = pathlib.Path(os.environ["TARSA_SOURCE_DIR"])
TOOL = os.environ["TARSA_TOOL"]
sys.path.insert(0, str(SOURCE / "tests" / "support"))
import public_surface  # noqa: E402

TABLE = SOURCE / "docs" / "operations.md"
FACES = ("C export", "C++", "Python", "tool command", "man section")


def names(cell):
    return re.findall(r"`([^`]+)`", cell)


def read_table(text):
    """The rows as dicts by column, and the names the "Not operations" list gives by face."""
    lines = text.splitlines()
    header = next(i for i, line in enumerate(lines) if line.startswith("| C export"))
    columns = [c.strip() for c in lines[header].strip("|").split("|")]
    assert tuple(columns) == FACES, columns
    rows = []
    for line in lines[header + 2:]:
        if not line.startswith("|"):
            break
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        assert len(cells) == len(FACES), line
        rows.append(dict(zip(FACES, cells)))
    listed = {"C++": set(), "Python": set(), "tool": set()}
    rest = "\n".join(lines[lines.index("## Not operations"):])
    for item in re.split(r"\n(?=- )", rest):
        face = re.match(r"- (C\+\+|Python|tool):", item)
        if face:
            listed[face.group(1)] |= set(names(item.split(":", 1)[1]))
    return rows, listed


def named(rows, face):
    return {name for row in rows for name in names(row[face])}


def tool_commands(tool):
    """Every command `tarsa --help` lists, by its words ("bus301 encoder cfg"): leaves,
    with the names each had before, and its options."""
    commands = {}

    def visit(path):
        help_text = subprocess.run([tool, *path, "--help"], capture_output=True, text=True,
                                   check=True).stdout
        options = set(re.findall(r"^\s+(?:-\w,)?(--[a-z][a-z-]*)", help_text, re.M))
        if "Subcommands:" not in help_text:
            commands[" ".join(path)] = options
            return
        block = help_text.split("Subcommands:", 1)[1].split("\n\n", 1)[0]
        for line in block.splitlines():
            if line.strip():
                sub_names = re.split(r"\s{2,}", line.strip())[0].split(", ")
                visit([*path, sub_names[0]])
                for before in sub_names[1:]:
                    commands.setdefault("aliases", set()).add(" ".join([*path, before]))

    visit([])
    aliases = commands.pop("aliases", set())
    return commands, aliases


@pytest.fixture(scope="module")
def table():
    return read_table(TABLE.read_text())


@pytest.fixture(scope="module")
def headers():
    return public_surface.parse_public_headers(SOURCE / "library" / "Tarsa300")


def test_every_c_export_has_its_row_and_every_name_is_one(table, headers):
    rows, _ = table
    c, _ = headers
    exports = {f.name for f in c.functions if f.exported}
    assert len(exports) == 55  # the 53 functions and the two result-name functions
    given = named(rows, "C export")
    assert given <= exports, given - exports
    assert exports <= given, exports - given


def test_every_cpp_operation_is_named_and_every_name_exists(table, headers):
    rows, listed = table
    _, cpp = headers
    scope = cpp.scope("tarsa300")
    card = scope.records["Card"]
    members = card.method_names()
    declared = ({f.name for f in scope.functions} | set(scope.enums) | set(scope.records)
                | set(scope.constants) | set(scope.aliases))
    given = named(rows, "C++") | listed["C++"]
    for name in given:
        if name.startswith("Card::"):
            assert name[len("Card::"):] in members, name
        else:
            assert name in declared, name
    operations = {"Card::" + m for m in card.method_names(operations_only=True)}
    operations |= {f.name for f in scope.functions}
    assert operations <= given, operations - given


def test_every_python_name_is_named_and_every_name_is_bound(table):
    rows, listed = table
    given = named(rows, "Python") | listed["Python"]
    for name in given:
        owner, _, attribute = name.rpartition(".")
        assert hasattr(tarsa300.Card if owner == "Card" else tarsa300, attribute), name
        assert owner in ("", "Card"), name
    bound = {"Card." + n for n in dir(tarsa300.Card) if not n.startswith("_")}
    bound |= {n for n in tarsa300.__all__ if not inspect.isclass(getattr(tarsa300, n))}
    assert bound <= given, bound - given


def test_every_command_is_named_and_every_name_is_one(table):
    rows, listed = table
    commands, aliases = tool_commands(TOOL)
    assert {"io get", "bus301 encoder cfg", "shell"} <= set(commands)
    given = named(rows, "tool command") | listed["tool"]
    for text in given:
        words = text.split()
        path = " ".join(w for w in words if not w.startswith("-"))
        assert path in commands or path in aliases, text
        for option in (w for w in words if w.startswith("-")):
            assert option in commands.get(path, set()), text
    leaves = {" ".join(w for w in t.split() if not w.startswith("-")) for t in given}
    assert set(commands) <= leaves, set(commands) - leaves


def test_every_row_names_a_manual_section_that_exists(table):
    rows, _ = table
    for row in rows:
        match = re.fullmatch(r"([\w-]+)\((\d)\): (.+)", row["man section"])
        assert match, row
        page, section, title = match.groups()
        text = (SOURCE / "man" / f"{page}.{section}").read_text()
        assert re.search(rf"^\.S[HS] {re.escape(title)}$", text, re.M), row["man section"]
