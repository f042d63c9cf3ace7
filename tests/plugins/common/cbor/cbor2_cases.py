"""Cross-check of the plug-ins' CBOR reader and writer against cbor2.

emit   prints one line per case: the hex of an encoding and its normal form.
       Encodings come from cbor2, or are put together by hand from cbor2
       items where cbor2 writes no such form (indefinite lengths).
check  reads hex lines; prints per line the normal form of what cbor2
       decodes and the hex of cbor2's own encoding of that value.

Normal form: integers in decimal, t'hex' texts (UTF-8), h'hex' byte
strings, [a,b] arrays, {k:v,...} maps in order, null, undefined, true,
false; tags other than bignums are transparent.
"""
import sys

import cbor2


def norm(v):
    if isinstance(v, bool):
        return 'true' if v else 'false'
    if v is None:
        return 'null'
    if v is cbor2.undefined:
        return 'undefined'
    if isinstance(v, int):
        return str(v)
    if isinstance(v, str):
        return "t'" + v.encode('utf-8').hex() + "'"
    if isinstance(v, (bytes, bytearray)):
        return "h'" + bytes(v).hex() + "'"
    if isinstance(v, list):
        return '[' + ','.join(norm(x) for x in v) + ']'
    if isinstance(v, dict):
        return '{' + ','.join(norm(k) + ':' + norm(x) for k, x in v.items()) + '}'
    if isinstance(v, cbor2.CBORTag):
        return norm(v.value)
    raise ValueError('no normal form for %r' % (v,))


def d(v):
    return cbor2.dumps(v)


def cases():
    values = [0, 23, 24, 255, 256, 65535, 65536, 2**32 - 1, 2**32, 2**64 - 1, -1, -24, -25, -256, -257,
              -2**63, -2**64, 2**64, 2**100, -2**100, -2**64 - 1,
              'Heartbeat', '\u00fc\u20ac\U0001d11e', '', b'', b'\x00\xff',
              [], [1, [2, [3]]], {'a': [1, 2, {'b': None}], 'c': True, 'd': False},
              {b'V4': [[10, 0, 0, 1], 32000]}, cbor2.undefined,
              cbor2.CBORTag(55799, {'Heartbeat': 1}), cbor2.CBORTag(1000, [1, 2])]
    out = [d(v) for v in values]
    out.append(b'\x9f' + d(1) + d('x') + d([2]) + b'\xff')
    out.append(b'\xbf' + d('k') + d(1) + d(b'key') + b'\x9f\xff' + b'\xff')
    out.append(b'\x7f' + d('ab') + d('\u00fc') + b'\xff')
    out.append(b'\x5f' + d(b'\x01') + d(b'\x02\x03') + b'\xff')
    out.append(b'\x82' + b'\x9f' + d(1) + b'\xff' + b'\xbf\xff')
    # A bignum over a chunked byte string.
    out.append(b'\xc2\x5f' + d(b'\x01') + d(b'\x00\x00\x00\x00\x00\x00\x00\x00') + b'\xff')
    return out


def main():
    if sys.argv[1] == 'emit':
        for enc in cases():
            print(enc.hex() + '\t' + norm(cbor2.loads(enc)))
    else:
        for line in sys.stdin:
            line = line.strip()
            if not line:
                continue
            value = cbor2.loads(bytes.fromhex(line))
            print(norm(value) + '\t' + cbor2.dumps(value).hex())


main()
