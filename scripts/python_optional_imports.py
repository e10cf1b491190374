#!/usr/bin/env python3
"""Prints, one a line, every top-level module name that the installed standard library, or the
installed packages the helper scripts and pip use, import inside a try whose handler catches
ImportError (or ModuleNotFoundError, Exception or anything): the names a module supplies only if
it is present, so a file of that name anywhere on sys.path would run in its place. The tests plant
a module of each name where the model writes without a card."""
import ast
import importlib.util
import os
import sys
import sysconfig

PACKAGES = ["openpyxl", "et_xmlfile", "docx", "lxml", "pypdf", "PyPDF2", "pip", "requests", "urllib3",
            "chardet", "charset_normalizer", "idna", "certifi", "setuptools", "pkg_resources"]
CATCHES = {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"}


def catches_import_error(handler):
    if handler.type is None:
        return True
    kinds = handler.type.elts if isinstance(handler.type, ast.Tuple) else [handler.type]
    return any(isinstance(k, ast.Name) and k.id in CATCHES or isinstance(k, ast.Attribute) and k.attr in CATCHES
               for k in kinds)


def names_in(path):
    try:
        with open(path, "rb") as f:
            tree = ast.parse(f.read(), path)
    except (SyntaxError, ValueError, OSError):
        return
    for node in ast.walk(tree):
        if not isinstance(node, ast.Try) or not any(catches_import_error(h) for h in node.handlers):
            continue
        for stmt in node.body:
            for inner in ast.walk(stmt):
                if isinstance(inner, ast.Import):
                    for alias in inner.names:
                        yield alias.name.split(".")[0]
                elif isinstance(inner, ast.ImportFrom) and inner.level == 0 and inner.module:
                    yield inner.module.split(".")[0]


def roots():
    yield sysconfig.get_paths()["stdlib"]
    for name in PACKAGES:
        try:
            spec = importlib.util.find_spec(name)
        except (ImportError, ValueError):
            spec = None
        if spec and spec.submodule_search_locations:
            yield from spec.submodule_search_locations
        elif spec and spec.origin:
            yield spec.origin


found = set()
for root in roots():
    if os.path.isfile(root):
        found.update(names_in(root))
        continue
    for folder, dirs, files in os.walk(root):
        dirs[:] = [d for d in dirs if d not in ("test", "tests", "idle_test", "site-packages", "dist-packages")]
        for file in files:
            if file.endswith(".py"):
                found.update(names_in(os.path.join(folder, file)))
for name in sorted(n for n in found if n.isidentifier()):
    print(name)
