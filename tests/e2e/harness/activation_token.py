"""An activation token from a Wayland compositor (xdg_activation_v1), asked for in the
plain wire protocol, as a desktop service that had the user's input (a notification
server, a launcher) asks for one to hand to the program it activates.

    token = activation_token("wayland-1", "/run/user/0")
"""

import socket
import struct

from .virtual_pointer import (CALLBACK_DONE, DISPLAY_ERROR, DISPLAY_GET_REGISTRY, DISPLAY_SYNC,
                              REGISTRY_BIND, REGISTRY_GLOBAL, WaylandError, _string,
                              socket_path)

INTERFACE = "xdg_activation_v1"
GET_ACTIVATION_TOKEN = 1  # xdg_activation_v1
TOKEN_COMMIT, TOKEN_DESTROY = 3, 4  # xdg_activation_token_v1
TOKEN_DONE = 0


def activation_token(display, runtime_dir, timeout=10.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
        sock.settimeout(timeout)
        sock.connect(socket_path(display, runtime_dir))
        buffer = b""
        next_id = [2]

        def new_id():
            next_id[0] += 1
            return next_id[0] - 1

        def send(obj, opcode, args=b""):
            sock.sendall(struct.pack("=II", obj, (8 + len(args)) << 16 | opcode) + args)

        def roundtrip(on_event):
            nonlocal buffer
            callback = new_id()
            send(1, DISPLAY_SYNC, struct.pack("=I", callback))
            while True:
                while len(buffer) < 8 or len(buffer) < struct.unpack_from("=II", buffer)[1] >> 16:
                    chunk = sock.recv(65536)
                    if not chunk:
                        raise WaylandError("the compositor closed the connection")
                    buffer += chunk
                obj, word = struct.unpack_from("=II", buffer)
                size, opcode = word >> 16, word & 0xFFFF
                body, buffer = buffer[8:size], buffer[size:]
                if obj == 1 and opcode == DISPLAY_ERROR:
                    code, length = struct.unpack_from("=II", body, 4)
                    raise WaylandError(f"protocol error {code}: {body[12:12 + length - 1]}")
                if obj == callback and opcode == CALLBACK_DONE:
                    return
                on_event(obj, opcode, body)

        globals_ = {}

        def on_global(obj, opcode, body):
            if obj == registry and opcode == REGISTRY_GLOBAL:
                name, length = struct.unpack_from("=II", body)
                globals_[body[8:8 + length - 1].decode()] = name

        registry = new_id()
        send(1, DISPLAY_GET_REGISTRY, struct.pack("=I", registry))
        roundtrip(on_global)
        if INTERFACE not in globals_:
            raise WaylandError(f"the compositor offers no {INTERFACE}")
        activation = new_id()
        send(registry, REGISTRY_BIND,
             struct.pack("=I", globals_[INTERFACE]) + _string(INTERFACE)
             + struct.pack("=II", 1, activation))
        token = new_id()
        send(activation, GET_ACTIVATION_TOKEN, struct.pack("=I", token))
        send(token, TOKEN_COMMIT)
        found = []

        def on_done(obj, opcode, body):
            if obj == token and opcode == TOKEN_DONE:
                (length,) = struct.unpack_from("=I", body)
                found.append(body[4:4 + length - 1].decode())

        roundtrip(on_done)
        send(token, TOKEN_DESTROY)
        if not found:
            raise WaylandError("the compositor gave no token")
        return found[0]
