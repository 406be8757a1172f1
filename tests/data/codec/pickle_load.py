#!/usr/bin/env python3
"""Loads pickles that another program wrote and compares them with Python values.

Argument: a JSON file holding a list of cases {"name", "pickle" (hex), and "expected" (a Python
expression) or "check" (a Python expression over the loaded value, named got, that must be True)}. In the expression, Obj('module', 'Name', {state}) stands for an instance of that
class with that state; every class a pickle names is made up on the fly, so nothing is imported.
load_file(path) loads a pickle file the same way, and plain(value) turns its tuples into lists
and its instances into their state dictionaries, keys sorted.
Prints one JSON list: per case its name, whether pickle.loads gave a value equal to the expected
one in every type and value (a tuple is not a list, a str is not bytes, True is not 1), what it
gave (repr, or the exception), and the opcodes pickletools reads in it (pickletools.dis also
checks that marks and the stack add up).
"""
import io
import json
import pickle
import pickletools
import sys


class Obj:
    def __init__(self, module, name, state):
        self.module, self.name, self.state = module, name, state

    def __repr__(self):
        return 'Obj(%r, %r, %r)' % (self.module, self.name, self.state)


CLASSES = {}


class Loader(pickle.Unpickler):
    def find_class(self, module, name):
        key = (module, name)
        if key not in CLASSES:
            CLASSES[key] = type(name, (), {'__module__': module})
        return CLASSES[key]


def plain(value):
    """value as the decoder's tree keeps it: tuples as lists, instances as their state, dict
    keys in sorted order."""
    if type(value).__module__ != 'builtins':
        value = value.__dict__
    if isinstance(value, dict):
        return {plain(k): plain(v) for k, v in sorted(value.items())}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    return value


def load_file(path):
    with open(path, 'rb') as data:
        return Loader(data).load()


def same(got, expected):
    if isinstance(expected, Obj):
        cls = type(got)
        return (getattr(cls, '__module__', None) == expected.module
                and cls.__name__ == expected.name
                and same(got.__dict__, expected.state))
    if type(got) is not type(expected):
        return False
    if isinstance(expected, (list, tuple)):
        return len(got) == len(expected) and all(map(same, got, expected))
    if isinstance(expected, dict):
        return (list(got.keys()) == list(expected.keys())
                and all(same(got[k], expected[k]) for k in expected))
    if isinstance(expected, float) and expected != expected:
        return got != got
    return got == expected


def shown(value):
    if type(value).__module__ not in ('builtins',):
        return 'Obj(%r, %r, %s)' % (type(value).__module__, type(value).__name__,
                                    shown(value.__dict__))
    if isinstance(value, dict):
        return '{%s}' % ', '.join('%s: %s' % (shown(k), shown(v)) for k, v in value.items())
    if isinstance(value, list):
        return '[%s]' % ', '.join(map(shown, value))
    if isinstance(value, tuple):
        return '(%s)' % ''.join(shown(v) + ', ' for v in value)
    return repr(value)


def check(case):
    data = bytes.fromhex(case['pickle'])
    result = {'name': case['name']}
    try:
        got = Loader(io.BytesIO(data)).load()
        result['loaded'] = shown(got)
        if 'check' in case:
            result['equal'] = eval(case['check'], globals(), {'got': got}) is True
        else:
            result['equal'] = same(got, eval(case['expected']))
        pickletools.dis(data, out=io.StringIO())
        result['opcodes'] = sorted({op.name for op, _, _ in pickletools.genops(data)})
    except Exception as error:  # reported, the next case goes on
        result['equal'] = False
        result['loaded'] = '%s: %s' % (type(error).__name__, error)
    return result


def main():
    with open(sys.argv[1]) as cases:
        json.dump([check(case) for case in json.load(cases)], sys.stdout)


main()
