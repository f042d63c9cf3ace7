"""Independent check of the control link's CBOR records with cbor2.

canonical  reads hex lines (records as the plug-in writes them); prints per
           line the hex of cbor2's canonical encoding of what it decoded.
forms      prints hex lines of one ControlMessage in forms cbor2 can hold
           but the plug-in never writes: byte-string keys, tags, a bignum,
           an indefinite map, text and array.
"""
import sys

import cbor2


def canonical():
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        value = cbor2.loads(bytes.fromhex(line))
        print(cbor2.dumps(value, canonical=True).hex())


def indefinite_map(pairs):
    out = b'\xbf'
    for k, v in pairs:
        out += k + v
    return out + b'\xff'


def forms():
    base = {
        'magic': 17918,
        'ack_time_returned': 1000,
        'ack_time_returned_mac': 77,
        'fault': 1,
        'operator_timestamp': 256,
        'controller_input': None,
        'client_user_data': {'user_data': {'b': [1, -2, 2.5], 'a': 'x'},
                             'ack_time_returned': 0, 'ack_time_mac_returned': 0},
    }
    # Byte-string keys and a self-described tag around the record.
    as_bytes = {k.encode(): v for k, v in base.items()}
    print(cbor2.dumps(cbor2.CBORTag(55799, as_bytes)).hex())
    # A bignum (tag 2) for operator_timestamp and tags before values.
    tagged = dict(base)
    tagged['operator_timestamp'] = cbor2.CBORTag(2, b'\x00\x01\x00')
    tagged['magic'] = cbor2.CBORTag(1000, 17918)
    print(cbor2.dumps(tagged).hex())
    # Indefinite map, indefinite text inside user data, indefinite array.
    pairs = []
    for k, v in base.items():
        if k == 'client_user_data':
            inner = indefinite_map([
                (cbor2.dumps('user_data'),
                 indefinite_map([(cbor2.dumps('a'), b'\x7f\x61x\xff'),
                                 (cbor2.dumps('b'), b'\x9f\x01\x21\xf9\x41\x00\xff')])),
                (cbor2.dumps('ack_time_returned'), cbor2.dumps(0)),
                (cbor2.dumps('ack_time_mac_returned'), cbor2.dumps(0)),
            ])
            pairs.append((cbor2.dumps(k), inner))
        else:
            pairs.append((cbor2.dumps(k), cbor2.dumps(v)))
    print(indefinite_map(pairs).hex())


if __name__ == '__main__':
    {'canonical': canonical, 'forms': forms}[sys.argv[1]]()
