"""The package in step with Tarsa300.hpp, and the type stubs (tarsa300/__init__.pyi) in
step with the package.

The header's whole public surface, as tests/support/public_surface.py reads it (the one
reader, shared with the table of operations): every free function, constant, enum with
its values, record with its fields and the Card's members is bound under its own name, or
listed below as left out on purpose, with the reason. The stubs name every public name of
the package and every public member of each class, neither more nor less."""

import ast
import inspect
import pathlib
import re
import sys

import pytest

import tarsa300

STUBS = pathlib.Path(tarsa300.__file__).with_name("__init__.pyi")
SOURCE = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(SOURCE / "tests" / "support"))
import public_surface  # noqa: E402

# What of Tarsa300.hpp the package does not bind under the header's name, and why.
LEFT_OUT = {
    "result_category": "std::error_category is C++'s own: Python raises tarsa300.Error, "
                       "whose str() is the category's message",
    "make_error_code": "std::error_code is C++'s own: Error.code is the result code",
    "Card::Options": "an alias of OpenOptions inside Card",
    "Card::operator=": "a move: a Python name is a reference, nothing is moved",
}
# What the package binds under another name: the header's name -> the package's.
RENAMED = {
    # errc by the C names of Tarsa300.h, NO_WINDOW for TARSA_ERR_NO_WINDOW, with OK.
    "errc": "ResultCode",
}
# Records whose fields Python takes in another shape: the record -> where they are.
TAKEN_AS = {
    # Card.open(pci_address=None, *, bring_up=True, read_only=False, force=False)
    "OpenOptions": "Card.open's keyword arguments",
}


@pytest.fixture(scope="module")
def surface():
    _, cpp = public_surface.parse_public_headers(SOURCE / "library" / "Tarsa300")
    return cpp.scope("tarsa300")


def bound(name):
    return RENAMED.get(name, name)


def exception_instance(cls):
    # The members of an exception are its instance's: made as the library makes one.
    return cls(-5, "x") if cls is tarsa300.Error else cls(-5, "x", [1])


def keyword_arguments(function):
    # pybind11 writes the signature as the docstring's first line.
    first = function.__doc__.splitlines()[0]
    return set(re.findall(r"(\w+): ", first[first.index("("):]))


def test_the_package_binds_the_whole_public_surface_of_the_cpp_header(surface):
    missing = []

    def expect(name, present):
        if not present and name not in LEFT_OUT:
            missing.append(name)

    for function in surface.functions:
        expect(function.name, hasattr(tarsa300, bound(function.name)))
    for name in surface.constants:
        expect(name, hasattr(tarsa300, bound(name)))
    for name in surface.aliases:
        expect(name, hasattr(tarsa300, bound(name)))
    for name, enum in surface.enums.items():
        cls = getattr(tarsa300, bound(name), None)
        expect(name, cls is not None)
        for enumerator, value in enum.values().items():
            member = getattr(cls, enumerator.upper(), None)
            expect(f"{name}::{enumerator} = {value}",
                   member is not None and int(member) == value)
    for name, record in surface.records.items():
        if name in TAKEN_AS:
            arguments = keyword_arguments(tarsa300.Card.open)
            for field in record.fields:
                expect(f"{name}::{field.name}", field.name in arguments)
            continue
        cls = getattr(tarsa300, bound(name), None)
        expect(name, cls is not None)
        if cls is None:
            continue
        holder = exception_instance(cls) if issubclass(cls, BaseException) else cls
        for field in record.fields:
            if field.access == "public":
                expect(f"{name}::{field.name}", hasattr(holder, field.name))
        for method in record.methods:
            if method.access == "public" and not method.deleted and \
                    method.name not in (record.name, "~" + record.name):
                expect(f"{name}::{method.name}", hasattr(holder, method.name))
        for alias in record.aliases:
            expect(f"{name}::{alias}", hasattr(holder, alias))
    assert not missing, "neither bound nor left out on purpose: " + ", ".join(missing)


def test_what_is_left_out_is_in_the_header(surface):
    # A reason for a name the header no longer has is stale.
    card = surface.records["Card"]
    known = {f.name for f in surface.functions} | set(surface.records) | set(surface.enums)
    known |= {f"Card::{m}" for m in card.method_names()} | {f"Card::{a}" for a in card.aliases}
    assert set(LEFT_OUT) | set(RENAMED) | set(TAKEN_AS) <= known


def test_the_constants_hold_the_headers_values(surface):
    assert tarsa300.pci_vendor_id == int(surface.constants["pci_vendor_id"].value, 16)
    ids = re.findall(r"0x[0-9A-Fa-f]+", surface.constants["pci_device_ids"].value)
    assert tarsa300.pci_device_ids == tuple(int(i, 16) for i in ids)


def stub_names():
    tree = ast.parse(STUBS.read_text())
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}
    functions = {node.name for node in tree.body if isinstance(node, ast.FunctionDef)}
    variables = {node.target.id for node in tree.body
                 if isinstance(node, ast.AnnAssign) and isinstance(node.target, ast.Name)}
    return classes, functions, variables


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
    classes, functions, variables = stub_names()
    assert public(classes) | public(functions) | public(variables) == set(tarsa300.__all__)


def test_the_stubs_name_every_member_of_each_class():
    classes, _, _ = stub_names()
    for name in public(classes):
        runtime = getattr(tarsa300, name)
        declared = public(members(classes[name], classes))
        if name == "ResultCode":
            values = {item.targets[0].id: ast.literal_eval(item.value)
                      for item in classes[name].body if isinstance(item, ast.Assign)}
            assert values == {m.name: m.value for m in tarsa300.ResultCode}
        elif issubclass(runtime, BaseException):
            error = exception_instance(runtime)
            assert declared >= {"code", "name", "text"}, name
            assert all(hasattr(error, n) for n in declared), name
            assert public(set(vars(error))) == declared, name
        else:
            assert inspect.isclass(runtime)
            assert declared == public(dir(runtime)), name


def test_error_code_is_a_result_code_as_the_stub_types_it():
    classes, _, _ = stub_names()
    code = next(item for item in classes["Error"].body
                if isinstance(item, ast.AnnAssign) and item.target.id == "code")
    assert ast.unparse(code.annotation) == "ResultCode"
    with tarsa300.Card() as never_opened:
        with pytest.raises(tarsa300.Error) as raised:
            never_opened.bring_up()
    assert type(raised.value.code) is tarsa300.ResultCode
    assert raised.value.code == tarsa300.ResultCode.NO_WINDOW
