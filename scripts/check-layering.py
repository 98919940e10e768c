#!/usr/bin/env python3
"""Fails when an include breaks the layering of the tree.

Every quoted include names its folder from the project root (the root is the
only include directory), and each folder may include only the folders below
it: core knows no other subsystem, hub sits on core, usb on core and the hub
message header alone, control on core, and the window and administration
layers on top.  Test programs, tools, benchmarks and fuzz targets may use
anything.

Inside core, each room (sub-folder) may include only the rooms below it,
and core/sys nothing else of core; core/config and core/device also see
the application interface core/Application.h.  The ground floor, core/
itself, may use every room.
"""
import os
import re
import sys

root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), '..')
os.chdir(root)

# folder -> folders (or single headers) it may include besides itself.
ALLOWED = {
    'resources': [],
    'core': ['resources', 'core/config', 'core/crypto', 'core/device',
        'core/events', 'core/log', 'core/payloads', 'core/seams', 'core/sys',
        'core/text'],
    'core/sys': [],
    'core/text': ['core/sys', 'resources'],
    'core/config': ['core/sys', 'core/text', 'core/Application.h'],
    'core/events': ['core/sys', 'core/text'],
    'core/payloads': ['core/sys', 'core/text', 'core/events'],
    'core/log': ['core/sys', 'core/text', 'core/events'],
    'core/crypto': ['core/config'],
    'core/seams': [],
    'core/device': ['core/sys', 'core/text', 'core/config', 'core/events',
        'core/payloads', 'core/Application.h'],
    'hub': ['core', 'resources'],
    'usb': ['core', 'resources', 'hub/MessageHeader.h', 'hub/TransferLayout.h'],
    'control': ['core', 'resources'],
    'admin/script': [],
    'admin/api': ['admin/script'],
    'admin/standins': ['admin/script', 'admin/api'],
    'admin/host': ['core', 'resources', 'admin/script', 'admin/api'],
    'gui': ['core', 'resources', 'hub', 'control', 'admin/host', 'admin/api', 'admin/script'],
    'app': ['core', 'resources', 'hub', 'usb', 'control', 'gui', 'admin/host', 'admin/api', 'admin/script'],
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)

def layer_of(path):
    for layer in sorted(ALLOWED, key=len, reverse=True):
        if path.startswith(layer + '/'):
            return layer
    return None

files = []
for top, dirs, names in os.walk('.'):
    # Build folders and hidden ones hold no sources of ours.
    dirs[:] = sorted(d for d in dirs if not d.startswith(('build', '.')))
    files += [os.path.relpath(os.path.join(top, n)) for n in sorted(names)
              if n.endswith(('.cpp', '.h', '.c', '.cc'))]
faults = []
for f in files:
    text = open(f, encoding='utf-8', errors='replace').read()
    layer = layer_of(f)
    for lineno, line in enumerate(text.splitlines(), 1):
        m = INCLUDE.match(line)
        if not m:
            continue
        name = m.group(1)
        if '/' not in name or not os.path.isfile(name):
            faults.append(f'{f}:{lineno}: "{name}" does not name its folder from the project root')
            continue
        if layer is None:
            continue
        target = layer_of(name) or name.split('/')[0]
        if target == layer:
            continue
        allowed = ALLOWED[layer]
        # A folder allowed is allowed with its sub-folders (core: every room).
        if name in allowed or any(target == a or target.startswith(a + '/')
                                  for a in allowed):
            continue
        faults.append(f'{f}:{lineno}: {layer}/ may not include "{name}"')

for fault in faults:
    print(fault)
if faults:
    print(f'{len(faults)} include(s) break the layering', file=sys.stderr)
    sys.exit(1)
print(f'layering holds in {len(files)} files')
