"""A fake fleet server for the fleet client's tests.

TLS 1.3 with client certificates on 127.0.0.1, frames of an 8-byte
little-endian length and one CBOR item. Server forms are written by hand
over cbor2 (never by the client's own encoder), so a fault shared by the
client's encoder and decoder shows.

stdout, one JSON object a line:
  {"event": "listening", "port": P}
  {"event": "connected", "conn": N} / {"event": "closed", "conn": N}
  {"event": "frame", "conn": N, "t": T, "form": <the decoded frame>}
                                                  bytes as "h:<hex>" (an upload's bundle over 1 MiB
                                                  as "size:<n>"); T the server's monotonic
                                                  seconds at its arrival
  {"event": "udp_relay", "host": H, "port": P}
stdin, one JSON object a line (commands):
  {"cmd": "login", "mode": "success"|"validation"|"unknown"|"none", "version": V or null,
   "times": n}                                    answer logins so; with "times", only the next n,
                                                  then "success" again
  {"cmd": "mute", "heartbeat": bool, "authenticated": bool}
  {"cmd": "accept", "link_count": N or null, "has_project": bool or null, "relay": [host, port],
   "relay_key": [32 bytes]}                       answer control requests (null: do not) for the
                                                  vehicle U(2); has_project as the answer says
                                                  (null, the default: whether the store holds a
                                                  project of the vehicle); an answer with
                                                  has_project true is followed by the stored
                                                  project (ProjectResponse Project), or by
                                                  NoProjectFound when none is stored;
                                                  relay (default 10.0.0.1:32000) the session's relay,
                                                  relay_key (default K(1)) its public key
  {"cmd": "relays", "list": [[relay-id-byte, host, port], ...]}  answer ListRelayRequest
                                                  (host IPv4 or IPv6 text)
  {"cmd": "vehicles", "list": [[vehicle-id-byte, name, availability], ...]}
                                                  answer ListVehiclesRequest
  {"cmd": "monitor", "relay": [host, port], "relay_key": [32 bytes]}
                                                  answer monitor requests for the vehicle U(2) (session
                                                  U(6)) on that relay (default 10.0.0.1:32000, K(1))
  {"cmd": "preferred", "answer": "Success"|"UnknownError"|null}
  {"cmd": "send", "hex": H}                       raw bytes to the newest connection
  {"cmd": "send_form", "expr": E, "conn": N, "times": n}
                                                  a framed form (Python over cbor2) to connection N
                                                  (default the newest); with "times", n forms, E
                                                  evaluated with i = 0 .. n-1, then
                                                  {"event": "sent", "times": n}
  {"cmd": "close"}                                closes every connection
  {"cmd": "reading", "paused": bool, "conn": N}   stops (or resumes) reading connection N (default
                                                  the newest): what the client writes waits in
                                                  the sockets' buffers
  {"cmd": "udp_relay", "host": H, "delay_ms": D, "silent": bool}
  {"cmd": "project", "vehicle": n, "path": P}     stores the bytes of file P (a project bundle) as
                                                  the project of vehicle U(n) (default U(2));
                                                  without "path" the stored project is dropped

The project store: UploadProject stores the bundle of a vehicle the server
knows (one it granted a session for, or one a "project" command named) and
answers UploadSuccessful, else NoConnectionFoundForVehicleId; RetrieveProject
answers Project with the stored bytes, or NoProjectFound. An upload shows in
its frame event with its bytes as "h:<hex>".
"""
import argparse
import asyncio
import ipaddress
import json
import socket
import ssl
import struct
import sys
import time

import cbor2


def socket_address(host, port):
    """The SocketAddress form of an IPv4 or IPv6 text and a port."""
    address = ipaddress.ip_address(host)
    return {'V6' if address.version == 6 else 'V4': [list(address.packed), port]}


def U(n):
    return bytes([n]) * 16


def K(n):
    return [n] * 32


def relay(n):
    return {'address': {'V4': [[10, 0, 0, n], 32000]}, 'pub_key': K(n), 'address_v6': None}


def norm(v):
    if isinstance(v, (bytes, bytearray)):
        return 'h:' + bytes(v).hex()
    if isinstance(v, list):
        return [norm(x) for x in v]
    if isinstance(v, dict):
        return {(k if isinstance(k, str) else norm(k)): norm(x) for k, x in v.items()}
    if isinstance(v, cbor2.CBORTag):
        return norm(v.value)
    return v


def shown(form):
    """A frame as recorded: an upload's bundle (an array of byte values) as bytes."""
    try:
        upload = form['Authenticated']['message']['ProjectRequest']['UploadProject']
        upload['data'] = bytes(upload['data'])
        if len(upload['data']) > 1 << 20:
            upload['data'] = 'size:%d' % len(upload['data'])
    except (KeyError, TypeError, ValueError):
        pass
    return form


def emit(obj):
    sys.stdout.write(json.dumps(obj) + '\n')
    sys.stdout.flush()


def frame(payload):
    return struct.pack('<Q', len(payload)) + payload


class Server:
    def __init__(self):
        self.login_mode = 'success'
        self.login_times = None     # logins left to answer in login_mode, None: all
        self.version = 6
        self.mute_heartbeat = False
        self.mute_authenticated = False
        self.accept_links = None
        self.has_project = None
        self.accept_relay = None
        self.accept_relay_key = None
        self.relays = None
        self.vehicles = None
        self.monitor = None
        self.preferred = 'Success'
        self.connections = {}
        self.next_conn = 1
        self.projects = {}          # vehicle id bytes -> stored bundle
        self.known_vehicles = set()

    def project_answer(self, vehicle):
        """The stored project of a vehicle, or that none is stored."""
        if vehicle in self.projects:
            return {'ProjectResponse': {'Project': {'data': self.projects[vehicle]}}}
        return {'ProjectResponse': 'NoProjectFound'}

    def project_request(self, request):
        """Answers to a ProjectRequest: an upload, or a retrieval."""
        if 'UploadProject' in request:
            upload = request['UploadProject']
            vehicle = bytes(upload['vehicle_id'])
            if vehicle not in self.known_vehicles:
                return [{'ProjectResponse': 'NoConnectionFoundForVehicleId'}]
            self.projects[vehicle] = bytes(upload['data'])
            return [{'ProjectResponse': 'UploadSuccessful'}]
        if 'RetrieveProject' in request:
            return [self.project_answer(bytes(request['RetrieveProject']['vehicle_id']))]
        return [{'ProjectResponse': 'UnknownError'}]

    def answer(self, form):
        """The server's answers to one client form."""
        if 'Unauthenticated' in form:
            inner = form['Unauthenticated']
            if inner == 'Heartbeat':
                return [] if self.mute_heartbeat else ['Heartbeat']
            mode = self.login_mode
            if self.login_times is not None:
                self.login_times -= 1
                if self.login_times <= 0:
                    self.login_mode, self.login_times = 'success', None
            if mode == 'success':
                success = {'session_token': K(9),
                           'connection_id': [{'id': U(3), 'connection_type': 'Vehicle'}, [1, 2, 3]]}
                if self.version is not None:
                    success['protocol_version'] = self.version
                return [{'AuthenticationResponse': {'Success': success}}]
            if mode == 'validation':
                return [{'AuthenticationResponse': {'ValidationError': 'bad token'}}]
            if mode == 'unknown':
                return [{'AuthenticationResponse': 'UnknownError'}]
            return []
        message = form['Authenticated']['message']
        if message == 'AuthenticatedHeartbeat':
            return [] if self.mute_authenticated else ['AuthenticatedHeartbeat']
        if message == 'ListRelayRequest' and self.relays is not None:
            relays = [{'id': U(n), 'ip': socket_address(host, port), 'ip_v6': None} for n, host, port in self.relays]
            return [{'ListRelayResponse': {'Success': {'relays': relays}}}]
        if message == 'ListVehiclesRequest' and self.vehicles is not None:
            vehicles = [{'id': U(n), 'name': name, 'availability': availability}
                        for n, name, availability in self.vehicles]
            return [{'ListVehiclesResponse': {'Success': {'vehicles': vehicles}}}]
        if isinstance(message, dict) and 'MonitorVehicleByNameRequest' in message and self.monitor is not None:
            request = message['MonitorVehicleByNameRequest']
            host, port, key = self.monitor
            return [{'MonitorVehicleResponse': {'Accepted': {
                'request_id': request['request_id'], 'vehicle_id': U(2), 'session_id': U(6),
                'relay_server_info': {'address': socket_address(host, port), 'pub_key': key,
                                      'address_v6': None}}}}]
        if isinstance(message, dict) and 'PreferredRelayRequest' in message and self.preferred:
            return [{'PreferredRelayResponse': self.preferred}]
        if isinstance(message, dict) and 'ProjectRequest' in message:
            return self.project_request(message['ProjectRequest'])
        if isinstance(message, dict) and 'ControlVehicleByNameRequest' in message and self.accept_links is not None:
            request = message['ControlVehicleByNameRequest']
            vehicle = U(2)
            self.known_vehicles.add(vehicle)
            has_project = vehicle in self.projects if self.has_project is None else self.has_project
            return [{'ControlVehicleResponse': {'Accepted': {
                'request_id': request['request_id'], 'vehicle_id': vehicle, 'session_id': U(4),
                'link_count': self.accept_links, 'setup_relay': None,
                'relay_server_info': relay(1) if self.accept_relay is None else
                {'address': socket_address(*self.accept_relay), 'pub_key': self.accept_relay_key or K(1),
                 'address_v6': None},
                'has_project': has_project}}}] + ([self.project_answer(vehicle)] if has_project else [])
        return []

    async def serve(self, reader, writer):
        conn = self.next_conn
        self.next_conn += 1
        self.connections[conn] = writer
        emit({'event': 'connected', 'conn': conn})
        try:
            while True:
                header = await reader.readexactly(8)
                (length,) = struct.unpack('<Q', header)
                payload = await reader.readexactly(length)
                form = cbor2.loads(payload)
                emit({'event': 'frame', 'conn': conn, 't': time.monotonic(), 'form': norm(shown(form))})
                for answer in self.answer(form):
                    writer.write(frame(cbor2.dumps(answer)))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ssl.SSLError, TimeoutError):
            pass
        finally:
            self.connections.pop(conn, None)
            emit({'event': 'closed', 'conn': conn})
            writer.transport.abort()

    async def command(self, line):
        cmd = json.loads(line)
        kind = cmd['cmd']
        if kind == 'login':
            self.login_mode = cmd['mode']
            self.login_times = cmd.get('times')
            self.version = cmd.get('version', 6)
            # Commands are read beside the connections: a test that must
            # know the mode holds before a login comes waits for this.
            emit({'event': 'login_mode', 'mode': self.login_mode})
        elif kind == 'mute':
            self.mute_heartbeat = cmd.get('heartbeat', False)
            self.mute_authenticated = cmd.get('authenticated', False)
        elif kind == 'accept':
            self.accept_links = cmd['link_count']
            self.has_project = cmd.get('has_project')
            self.accept_relay = cmd.get('relay')
            self.accept_relay_key = cmd.get('relay_key')
        elif kind == 'relays':
            self.relays = cmd['list']
        elif kind == 'vehicles':
            self.vehicles = cmd['list']
        elif kind == 'monitor':
            host, port = cmd.get('relay', ['10.0.0.1', 32000])
            self.monitor = (host, port, cmd.get('relay_key') or K(1))
        elif kind == 'preferred':
            self.preferred = cmd['answer']
        elif kind in ('send', 'send_form'):
            conn = cmd.get('conn', max(self.connections) if self.connections else None)
            for i in range(cmd.get('times', 1)):
                data = (bytes.fromhex(cmd['hex']) if kind == 'send'
                        else frame(cbor2.dumps(eval(cmd['expr'], globals(), {'i': i}))))
                if conn in self.connections:
                    writer = self.connections[conn]
                    writer.write(data)
                    await writer.drain()
            if 'times' in cmd:
                emit({'event': 'sent', 'times': cmd['times']})
        elif kind == 'reading':
            conn = cmd.get('conn', max(self.connections) if self.connections else None)
            if conn in self.connections:
                transport = self.connections[conn].transport
                if cmd['paused']:
                    # A fixed small receive buffer: the kernel no longer
                    # grows it, so little of what the client writes fits.
                    sock = transport.get_extra_info('socket')
                    if sock is not None:
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
                    transport.pause_reading()
                else:
                    transport.resume_reading()
        elif kind == 'close':
            # As a restarting server would: dropped at once, no TLS goodbye.
            for writer in list(self.connections.values()):
                writer.transport.abort()
        elif kind == 'project':
            vehicle = U(cmd.get('vehicle', 2))
            if 'path' in cmd:
                with open(cmd['path'], 'rb') as f:
                    self.projects[vehicle] = f.read()
                self.known_vehicles.add(vehicle)
            else:
                self.projects.pop(vehicle, None)
        elif kind == 'udp_relay':
            await self.udp_relay(cmd['host'], cmd.get('delay_ms', 0), cmd.get('silent', False))

    async def udp_relay(self, host, delay_ms, silent):
        loop = asyncio.get_running_loop()

        class Echo(asyncio.DatagramProtocol):
            def connection_made(self, transport):
                self.transport = transport

            def datagram_received(self, data, addr):
                if silent or len(data) != 5 or data[0] != 0xFD:
                    return
                loop.call_later(delay_ms / 1000.0, self.transport.sendto, data[1:5], addr)

        transport, _ = await loop.create_datagram_endpoint(Echo, local_addr=(host, 0))
        emit({'event': 'udp_relay', 'host': host, 'port': transport.get_extra_info('sockname')[1]})


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--cert', required=True)
    parser.add_argument('--key', required=True)
    parser.add_argument('--ca', required=True)
    args = parser.parse_args()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(args.cert, args.key)
    context.load_verify_locations(args.ca)
    context.verify_mode = ssl.CERT_REQUIRED
    server = Server()
    listener = await asyncio.start_server(server.serve, '127.0.0.1', 0, ssl=context)
    emit({'event': 'listening', 'port': listener.sockets[0].getsockname()[1]})
    loop = asyncio.get_running_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            break
        if line.strip():
            await server.command(line)


asyncio.run(main())
