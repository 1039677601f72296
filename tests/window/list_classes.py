#!/usr/bin/env python3
"""Names the test classes of window test files, one "FILE CLASS" a line.

Usage: list_classes.py FILE...
A class counts when it has a test method of its own or from a class of the
same file it derives from. The files are read, not imported: listing needs
neither selenium nor a display, so ctest can run it to name its entries.
"""
import ast
import sys


def test_classes(path):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), filename=path)
    classes = {node.name: node for node in tree.body if isinstance(node, ast.ClassDef)}

    def has_tests(node, seen=()):
        if any(isinstance(item, ast.FunctionDef) and item.name.startswith("test") for item in node.body):
            return True
        for base in node.bases:
            if isinstance(base, ast.Name) and base.id in classes and base.id not in seen:
                if has_tests(classes[base.id], seen + (node.name,)):
                    return True
        return False

    return [name for name, node in classes.items() if has_tests(node)]


def main():
    for path in sys.argv[1:]:
        for name in test_classes(path):
            print(path, name)


if __name__ == "__main__":
    main()
