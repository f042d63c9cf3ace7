"""Fleet message forms written by hand over cbor2, for the codec tests.

Reads one Python expression per line and prints the hex of its CBOR
encoding. Besides the plain values, the expressions may use:

  U(n)        a 16-byte identifier of n repeated (bytes)
  K(n)        a 32-byte key of n repeated, as the array of integers
  KB(n)       the same key as a byte string
  relay(n)    a RelayServerInfo map for 10.0.0.n:32000 with key K(n)
  Indef(...)  an indefinite-length array of the arguments
  IndefMap(k, v, ...)  an indefinite-length map
  Chunked(s)  an indefinite-length text in two chunks
  Tag(n, v)   v behind tag n
  Raw(b)      these bytes as they are
  Nest(n, v)  v inside n arrays
"""
import sys

import cbor2


class Indef:
    def __init__(self, *items):
        self.items = items


class IndefMap:
    def __init__(self, *items):
        self.items = items


class Chunked:
    def __init__(self, text):
        self.text = text


class Raw:
    def __init__(self, data):
        self.data = data


def Tag(n, v):
    return cbor2.CBORTag(n, v)


def U(n):
    return bytes([n]) * 16


def K(n):
    return [n] * 32


def KB(n):
    return bytes([n]) * 32


def relay(n):
    return {'address': {'V4': [[10, 0, 0, n], 32000]}, 'pub_key': K(n), 'address_v6': None}


def Nest(n, v):
    for _ in range(n):
        v = [v]
    return v


def default(encoder, value):
    if isinstance(value, Indef):
        encoder.write(b'\x9f')
        for item in value.items:
            encoder.encode(item)
        encoder.write(b'\xff')
    elif isinstance(value, IndefMap):
        encoder.write(b'\xbf')
        for item in value.items:
            encoder.encode(item)
        encoder.write(b'\xff')
    elif isinstance(value, Chunked):
        half = len(value.text) // 2
        encoder.write(b'\x7f')
        encoder.encode(value.text[:half])
        encoder.encode(value.text[half:])
        encoder.write(b'\xff')
    elif isinstance(value, Raw):
        encoder.write(value.data)
    else:
        raise ValueError('cannot encode %r' % (value,))


for line in sys.stdin:
    line = line.strip()
    if line:
        print(cbor2.dumps(eval(line), default=default).hex())
