"""A pointer device of our own on a Wayland compositor, spoken in the plain wire protocol.

The compositor offers `zwlr_virtual_pointer_manager_v1`; a client binds it, makes one
virtual pointer and then sends absolute motion and button presses, each followed by a
frame. The seat has a pointer only while such a device exists, so the connection stays
open until `close()`.

    pointer = VirtualPointer("wayland-1", "/run/user/0", extent=(1920, 1080))
    pointer.click(640, 410)           # layout coordinates (logical pixels)
    pointer.close()
"""

import os
import socket
import struct
import time

# BTN_LEFT, BTN_MIDDLE, BTN_RIGHT, and the side buttons BTN_SIDE and BTN_EXTRA, which
# toolkits number 8 and 9 (linux/input.h).
BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111, 8: 0x113, 9: 0x114}

# Request opcodes, in the order the protocol files declare them.
DISPLAY_SYNC, DISPLAY_GET_REGISTRY = 0, 1
REGISTRY_BIND = 0
MANAGER_CREATE_VIRTUAL_POINTER = 0
POINTER_MOTION_ABSOLUTE, POINTER_BUTTON, POINTER_FRAME, POINTER_DESTROY = 1, 2, 4, 8
# Event opcodes.
DISPLAY_ERROR = 0
REGISTRY_GLOBAL = 0
CALLBACK_DONE = 0

MANAGER_INTERFACE = "zwlr_virtual_pointer_manager_v1"


def socket_path(display, runtime_dir):
    """WAYLAND_DISPLAY as libwayland reads it: an absolute path, or a name in the
    runtime folder."""
    return os.path.join(runtime_dir, display)


def _string(text):
    data = text.encode() + b"\0"
    return struct.pack("=I", len(data)) + data + b"\0" * (-len(data) % 4)


class WaylandError(RuntimeError):
    pass


class VirtualPointer:
    def __init__(self, display, runtime_dir, extent, timeout=10.0):
        self.extent = extent
        self._sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._sock.settimeout(timeout)
        self._sock.connect(socket_path(display, runtime_dir))
        self._next_id = 2  # 1 is wl_display
        self._buffer = b""
        self._globals = {}
        registry = self._new_id()
        self._send(1, DISPLAY_GET_REGISTRY, struct.pack("=I", registry))
        self._roundtrip(on_event=lambda obj, op, body: obj == registry and op == REGISTRY_GLOBAL
                        and self._add_global(body))
        if MANAGER_INTERFACE not in self._globals:
            raise WaylandError(f"the compositor offers no {MANAGER_INTERFACE}")
        name, version = self._globals[MANAGER_INTERFACE]
        manager = self._new_id()
        self._send(registry, REGISTRY_BIND, struct.pack("=I", name) + _string(MANAGER_INTERFACE)
                   + struct.pack("=II", min(version, 2), manager))
        self._pointer = self._new_id()
        # No seat: the compositor's default one.
        self._send(manager, MANAGER_CREATE_VIRTUAL_POINTER, struct.pack("=II", 0, self._pointer))
        self._roundtrip()

    def _new_id(self):
        self._next_id += 1
        return self._next_id - 1

    def _add_global(self, body):
        name, length = struct.unpack_from("=II", body)
        interface = body[8:8 + length - 1].decode()
        (version,) = struct.unpack_from("=I", body, 8 + length + (-length % 4))
        self._globals[interface] = (name, version)

    def _send(self, obj, opcode, args=b""):
        self._sock.sendall(struct.pack("=II", obj, (8 + len(args)) << 16 | opcode) + args)

    def _roundtrip(self, on_event=None):
        """Sends wl_display.sync and reads events until its callback is done: by then the
        compositor has handled every request sent before."""
        callback = self._new_id()
        self._send(1, DISPLAY_SYNC, struct.pack("=I", callback))
        while True:
            while len(self._buffer) < 8:
                self._read()
            obj, word = struct.unpack_from("=II", self._buffer)
            size, opcode = word >> 16, word & 0xFFFF
            while len(self._buffer) < size:
                self._read()
            body, self._buffer = self._buffer[8:size], self._buffer[size:]
            if obj == 1 and opcode == DISPLAY_ERROR:
                code, length = struct.unpack_from("=II", body, 4)
                raise WaylandError(f"protocol error {code}: {body[12:12 + length - 1].decode()}")
            if obj == callback and opcode == CALLBACK_DONE:
                return
            if on_event:
                on_event(obj, opcode, body)

    def _read(self):
        chunk = self._sock.recv(65536)
        if not chunk:
            raise WaylandError("the compositor closed the connection")
        self._buffer += chunk

    @staticmethod
    def _now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    def move(self, x, y):
        """Moves to layout coordinates x, y (logical pixels)."""
        width, height = self.extent
        self._send(self._pointer, POINTER_MOTION_ABSOLUTE,
                   struct.pack("=IIIII", self._now(), round(x), round(y), width, height))
        self._send(self._pointer, POINTER_FRAME)
        self._roundtrip()

    def button(self, button, pressed):
        self._send(self._pointer, POINTER_BUTTON,
                   struct.pack("=III", self._now(), BUTTONS[button], 1 if pressed else 0))
        self._send(self._pointer, POINTER_FRAME)
        self._roundtrip()

    def click(self, x, y, button=1):
        self.move(x, y)
        self.button(button, True)
        self.button(button, False)

    def close(self):
        if self._sock.fileno() < 0:
            return
        try:
            self._send(self._pointer, POINTER_DESTROY)
        except OSError:
            pass
        self._sock.close()
