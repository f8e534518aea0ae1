"""A TCP relay that holds each direction's bytes for half a round-trip time.

The kernel here has no traffic-control delay, so the benchmark puts this between the
engines and the stand-in server: it listens on the service's ports and forwards every
connection to the server's own ports, delivering each chunk it reads half the round-trip
time after it arrived, in order, in both directions. Every exchange that waits for an
answer (the TLS handshake, a request and its response) then takes one round trip more.
TCP's own handshake is not delayed: the relay accepts at once and its connection to the
server is local, so opening a connection costs no round trip here where a real network
would add one.

The delay can be changed while the relay runs; a connection keeps the delay it started
with.
"""

import asyncio
import collections
import threading
import time


class LatencyRelay:
    def __init__(self, routes, rtt_ms=0.0):
        """routes: {listening port: server port}, both on 127.0.0.1 / 0.0.0.0."""
        self.routes = dict(routes)
        self.rtt_ms = rtt_ms
        self._loop = asyncio.new_event_loop()
        self._thread = threading.Thread(target=self._loop.run_forever, daemon=True,
                                        name="latency-relay")
        self._servers = []
        self.connections = 0

    def start(self):
        self._thread.start()
        for listen, upstream in self.routes.items():
            future = asyncio.run_coroutine_threadsafe(self._listen(listen, upstream), self._loop)
            self._servers.append(future.result(10))
        return self

    def stop(self):
        async def close():
            for server in self._servers:
                server.close()
        asyncio.run_coroutine_threadsafe(close(), self._loop).result(10)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(10)

    async def _listen(self, port, upstream):
        async def accept(reader, writer):
            self.connections += 1
            delay = self.rtt_ms / 2000.0
            try:
                up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream)
            except OSError:
                writer.close()
                return
            await asyncio.gather(self._pipe(reader, up_writer, delay),
                                 self._pipe(up_reader, writer, delay), return_exceptions=True)
            for w in (writer, up_writer):
                w.close()

        return await asyncio.start_server(accept, "0.0.0.0", port, reuse_address=True)

    @staticmethod
    async def _pipe(reader, writer, delay):
        """Copies reader to writer, each chunk `delay` seconds after it was read; an end
        of stream is passed on (as a half-close) after the same delay."""
        held = collections.deque()
        arrived = asyncio.Event()
        done = False

        async def deliver():
            while True:
                while not held:
                    arrived.clear()
                    await arrived.wait()
                due, chunk = held.popleft()
                wait = due - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)
                if chunk is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(chunk)
                await writer.drain()

        sender = asyncio.ensure_future(deliver())
        try:
            while not done:
                chunk = await reader.read(65536)
                held.append((time.monotonic() + delay, chunk or None))
                arrived.set()
                done = not chunk
            await sender
        except (ConnectionError, OSError):
            sender.cancel()
            writer.close()
