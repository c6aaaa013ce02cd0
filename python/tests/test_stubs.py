"""The type stubs (tarsa300/__init__.pyi) say what the package holds: every public name,
and every public member of each class, neither more nor less; and the package binds every
operation of the C++ Card."""

import ast
import inspect
import pathlib
import sys

import tarsa300

STUBS = pathlib.Path(tarsa300.__file__).with_name("__init__.pyi")


def stub_classes_and_functions():
    tree = ast.parse(STUBS.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    return classes, functions


def members(node, classes):
    # What a stub class declares, with what its stub-defined bases declare.
    names = set()
    for item in node.body:
        if isinstance(item, (ast.FunctionDef, ast.AsyncFunctionDef)):
            names.add(item.name)
        elif isinstance(item, ast.AnnAssign) and isinstance(item.target, ast.Name):
            names.add(item.target.id)
        elif isinstance(item, ast.Assign):
            names.update(t.id for t in item.targets if isinstance(t, ast.Name))
    for base in node.bases:
        if isinstance(base, ast.Name) and base.id in classes:
            names |= members(classes[base.id], classes)
    return names


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_the_stubs_name_every_public_name():
    classes, functions = stub_classes_and_functions()
    assert public(classes) | public(functions) == set(tarsa300.__all__)


def test_the_stubs_name_every_member_of_each_class():
    classes, _ = stub_classes_and_functions()
    for name in public(classes):
        runtime = getattr(tarsa300, name)
        declared = public(members(classes[name], classes))
        if name == "ResultCode":
            values = {item.targets[0].id: ast.literal_eval(item.value)
                      for item in classes[name].body if isinstance(item, ast.Assign)}
            assert values == {m.name: m.value for m in tarsa300.ResultCode}
        elif name == "Error":
            error = tarsa300.Error(10)
            assert declared == {"code", "name", "text"}
            assert all(hasattr(error, n) for n in declared)
        else:
            assert inspect.isclass(runtime)
            assert declared == public(dir(runtime)), name


def test_every_operation_of_the_cpp_card_is_bound():
    # The member functions Tarsa300.hpp declares for tarsa300::Card, by name.
    source = pathlib.Path(__file__).resolve().parents[2]
    sys.path.insert(0, str(source / "tests/support"))
    import public_surface

    _, cpp = public_surface.parse_public_headers(source / "library/Tarsa300")
    declared = cpp.scope("tarsa300").records["Card"].method_names(operations_only=True)
    assert {"open", "attach", "close", "read", "bus301_read_encoder", "open_ehmi"} <= declared
    assert declared <= set(dir(tarsa300.Card)), declared - set(dir(tarsa300.Card))
