"""The stub (kol/_kol.pyi) describes the extension as it is: the same names, the same parameters."""

import ast
import inspect
import pathlib

import kol
from kol import _kol

STUB = ast.parse((pathlib.Path(kol.__file__).parent / "_kol.pyi").read_text())


def split_top_level(text):
    parts, depth, start = [], 0, 0
    for i, char in enumerate(text):
        depth += char in "([{"
        depth -= char in ")]}"
        if char == "," and depth == 0:
            parts.append(text[start:i].strip())
            start = i + 1
    tail = text[start:].strip()
    return parts + [tail] if tail else parts


def runtime_parameters(function):
    """The parameter names of a pybind11 function, from the signature line of its docstring."""
    line = function.__doc__.splitlines()[0]
    inside = line[line.index("(") + 1:line.rindex(")")]
    names = [part.split(":")[0].split("=")[0].strip() for part in split_top_level(inside)]
    return [name for name in names if name != "self"]


def stub_parameters(node):
    names = [a.arg for a in node.args.posonlyargs + node.args.args + node.args.kwonlyargs]
    return [name for name in names if name != "self"]


def public(names):
    return {name for name in names if not name.startswith("_")}


def stub_members(node):
    return {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}


def test_the_stub_names_every_class_and_function_and_nothing_else():
    stubbed = {node.name for node in STUB.body if isinstance(node, (ast.ClassDef, ast.FunctionDef))}
    assert stubbed == public(dir(_kol))


def test_the_stub_gives_each_class_its_members():
    for node in (n for n in STUB.body if isinstance(n, ast.ClassDef)):
        runtime = getattr(_kol, node.name)
        members = stub_members(node)
        if issubclass(runtime, BaseException):
            continue
        own = public(vars(runtime))
        assert public(members) == own, node.name
        for name in members:
            assert hasattr(runtime, name), f"{node.name}.{name}"


def test_the_stub_gives_each_function_its_parameters():
    functions = [(getattr(_kol, n.name), n) for n in STUB.body if isinstance(n, ast.FunctionDef)]
    for node in (n for n in STUB.body if isinstance(n, ast.ClassDef)):
        runtime = getattr(_kol, node.name)
        for name, member in stub_members(node).items():
            attribute = inspect.getattr_static(runtime, name)
            if isinstance(attribute, property) or name.startswith("__") or issubclass(runtime, BaseException):
                continue
            functions.append((getattr(runtime, name), member))
    for function, node in functions:
        assert runtime_parameters(function) == stub_parameters(node), node.name


def test_every_stubbed_member_has_a_docstring_at_run_time():
    for node in (n for n in STUB.body if isinstance(n, ast.ClassDef)):
        runtime = getattr(_kol, node.name)
        assert runtime.__doc__, node.name
        for name in public(stub_members(node)):
            member = inspect.getattr_static(runtime, name)
            documented = member.__doc__ if not isinstance(member, staticmethod) else member.__func__.__doc__
            assert documented, f"{node.name}.{name}"
