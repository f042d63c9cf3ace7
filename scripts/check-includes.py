#!/usr/bin/env python3
"""Fails on any include that climbs: a source of a target (or a header a
library owns) that includes a header of a project library the target does not
link, directly or through its links.

Reads the targets, their sources and their dependencies from CMake's file API
(the build folder must have been configured with the query
.cmake/api/v1/query/codemodel-v2 in place; scripts/build.sh puts it there).

A header belongs to the library that lists it among its sources, else to the
library that compiles the source of the same name beside it. A header-only
header that no library lists needs nothing linked and is not judged.

    check-includes.py BUILD_DIR
Exits 1 and prints each climbing include as "file:line: target -> header
(library)" when there are any.
"""
import json
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
HEADER_EXT = ('.h', '.hpp', '.inl')
SOURCE_EXT = ('.c', '.cc', '.cpp', '.cxx')
# Roots the project's include paths name (kavo_add_library, kavo_add_test).
ROOTS = ('src', '.', 'tests')


def load_codemodel(build_dir):
    reply = os.path.join(build_dir, '.cmake', 'api', 'v1', 'reply')
    if not os.path.isdir(reply):
        sys.exit(f'check-includes: {reply} is missing: configure {build_dir} with the codemodel-v2 query')
    index = sorted(f for f in os.listdir(reply) if f.startswith('index-'))[-1]
    with open(os.path.join(reply, index)) as f:
        codemodel = json.load(f)['reply']['codemodel-v2']['jsonFile']
    with open(os.path.join(reply, codemodel)) as f:
        model = json.load(f)
    source_dir = model['paths']['source']
    targets = {}
    for ref in model['configurations'][0]['targets']:
        with open(os.path.join(reply, ref['jsonFile'])) as f:
            t = json.load(f)
        targets[t['id']] = t
    return source_dir, targets


def main():
    if len(sys.argv) != 2:
        sys.exit('usage: check-includes.py BUILD_DIR')
    source_dir, targets = load_codemodel(sys.argv[1])
    name_of = {tid: t['name'] for tid, t in targets.items()}
    libraries = {t['name'] for t in targets.values()
                 if t['type'] in ('STATIC_LIBRARY', 'SHARED_LIBRARY', 'MODULE_LIBRARY', 'OBJECT_LIBRARY', 'INTERFACE_LIBRARY')}

    # Sources of each target, inside the source tree (unity files and
    # generated sources of the build folder left out).
    sources = {}
    for t in targets.values():
        paths = []
        for s in t.get('sources', []):
            p = s['path']
            if os.path.isabs(p) or p.startswith('build') or not p.endswith(SOURCE_EXT + HEADER_EXT):
                continue
            paths.append(os.path.normpath(p))
        sources[t['name']] = paths

    # The libraries each target links, through its links too. CMake's
    # dependency list of a target already holds the whole chain.
    closure = {t['name']: {name_of[d['id']] for d in t.get('dependencies', []) if d['id'] in name_of}
               for t in targets.values()}

    # Header owners: a header a library lists among its sources, else the
    # library that compiles the source of the same name beside it.
    owner = {}
    for lib in libraries:
        for p in sources[lib]:
            if p.endswith(HEADER_EXT):
                owner[p] = lib
    for lib in libraries:
        for p in sources[lib]:
            stem, ext = os.path.splitext(p)
            if ext not in HEADER_EXT:
                for h in HEADER_EXT:
                    owner.setdefault(stem + h, lib)

    def resolve(including, name):
        for root in (os.path.dirname(including),) + ROOTS:
            p = os.path.normpath(os.path.join(root, name))
            if os.path.isfile(os.path.join(source_dir, p)):
                return p
        return None

    def climbs(path, target):
        found = []
        try:
            with open(os.path.join(source_dir, path), encoding='utf-8', errors='replace') as f:
                lines = f.readlines()
        except OSError:
            return found
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            header = resolve(path, m.group(1))
            lib = owner.get(header) if header else None
            if lib and lib != target and lib not in closure.get(target, ()):
                found.append(f'{path}:{number}: {target} -> {header} ({lib})')
        return found

    problems = []
    checked = set()
    for t in targets.values():
        for p in sources[t['name']]:
            problems += climbs(p, t['name'])
            checked.add(p)
    for header, lib in owner.items():
        if header not in checked and os.path.isfile(os.path.join(source_dir, header)):
            problems += climbs(header, lib)

    for p in sorted(set(problems)):
        print(p)
    if problems:
        print(f'check-includes: {len(set(problems))} include(s) of a library the including target does not link')
        return 1
    print('check-includes: no include climbs above what its target links')
    return 0


if __name__ == '__main__':
    sys.exit(main())
