"""Project bundles made and read with python3-zstandard and json.

make    reads one Python expression per line (a document: dict, list, or
        Frames(doc, doc, ...) for concatenated frames, or Raw(bytes) for a
        document given as text); prints the hex of the compressed bundle.
read    reads the hex of a bundle per line; prints its document as compact
        JSON (ensure_ascii off), the way the plug-ins write it.
"""
import json
import sys

import zstandard


class Frames:
    def __init__(self, *docs):
        self.docs = docs


class Raw:
    def __init__(self, data):
        self.data = data


def text(doc):
    if isinstance(doc, Raw):
        return doc.data
    return json.dumps(doc, separators=(',', ':'), ensure_ascii=False).encode('utf-8')


def make(value):
    c = zstandard.ZstdCompressor(level=3)
    if isinstance(value, Frames):
        return b''.join(c.compress(text(d)) for d in value.docs)
    return c.compress(text(value))


for line in sys.stdin:
    line = line.strip()
    if not line:
        continue
    if sys.argv[1] == 'make':
        print(make(eval(line)).hex())
    else:
        data = zstandard.ZstdDecompressor().decompressobj().decompress(bytes.fromhex(line))
        print(json.dumps(json.loads(data), separators=(',', ':'), ensure_ascii=False))
