"""A private mount, network and PID namespace around a whole run.

Outside, `prepare` makes the certificates and the hosts file and `command` gives
the unshare command line that starts this same program again inside. Inside,
`enter` sets the namespace up (loopback, hosts file, test CA, private /tmp) and
then runs the real work as PID 2 under a small init that reaps orphans, so that
the work's own child processes keep exact exit statuses.
"""

import ctypes
import json
import os
import signal
import subprocess
import sys
import traceback

from . import net

MS_NOSUID = 0x2
MS_NODEV = 0x4
MS_BIND = 0x1000

_libc = ctypes.CDLL(None, use_errno=True)
_libc.mount.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p, ctypes.c_ulong,
                        ctypes.c_char_p]


def _mount(source, target, fstype, flags, data=None):
    # mount(2) itself: mount(8) would resolve /proc/self/fd links to path names,
    # and those names are hidden once /tmp is replaced.
    enc = lambda s: s.encode() if s is not None else None
    if _libc.mount(enc(source), enc(target), enc(fstype), flags, enc(data)) != 0:
        err = ctypes.get_errno()
        raise OSError(err, f"mount {source} on {target}: {os.strerror(err)}")


def _bind(source, target):
    _mount(source, target, None, MS_BIND)


# The checkout the harness runs from (four levels above this file): it must stay
# reachable inside even when it lives under /tmp (as a clean clone on a CI machine may),
# and with it a build folder inside it.
SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__)))))


def program_tree(program):
    """The folder a program needs reachable: its installation prefix when it sits in a
    bin/ folder (it loads its modules and icons from ../lib and ../share), else its own."""
    folder = os.path.dirname(os.path.abspath(program))
    return os.path.dirname(folder) if os.path.basename(folder) == "bin" else folder


def prepare(workdir, keep=()):
    """Writes the network files into workdir and returns the config for `enter`.
    keep: further paths under /tmp that must stay reachable inside (the programs'
    folders, an X socket folder, an X authority file); workdir and the checkout
    itself always stay reachable."""
    netdir = os.path.join(workdir, "net")
    os.makedirs(netdir, exist_ok=True)
    ca_cert, cert, key = net.make_certificates(netdir)
    bad_certificates = net.make_bad_certificates(netdir)
    hosts = os.path.join(netdir, "hosts")
    net.write_hosts_file(hosts)
    resolv = os.path.join(netdir, "resolv.conf")
    with open(resolv, "w") as f:
        # Nobody answers there: a name the hosts file lacks fails at once, as an unknown
        # name does on a connected machine (the machine's own name server is out of reach
        # and would make each lookup wait for its time-out).
        f.write("nameserver 127.0.0.1\noptions attempts:1\n")
    config = {
        "workdir": workdir,
        "hosts": hosts,
        "resolv_conf": resolv,
        "ca_bundle": ca_cert,
        "server_cert": cert,
        "server_key": key,
        "bad_certificates": bad_certificates,
        # Parents before children, so a kept folder inside another stays on top.
        "keep": sorted({p for p in [SOURCE_ROOT, workdir, *keep]
                        if p and p.startswith("/tmp/") and os.path.exists(p)}, key=len),
    }
    path = os.path.join(workdir, "namespace.json")
    with open(path, "w") as f:
        json.dump(config, f, indent=1)
    return path


def command(argv):
    """The unshare command that runs argv inside a fresh namespace. Without root it
    maps the caller to root in a new user namespace as well."""
    cmd = ["unshare", "--mount", "--net", "--pid", "--fork", "--kill-child", "--mount-proc"]
    if os.geteuid() != 0:
        cmd.append("--map-root-user")
    return cmd + list(argv)


def load_config():
    path = os.environ.get("TESSALY_E2E_NAMESPACE")
    if not path:
        raise RuntimeError("not inside an end-to-end namespace (run through run_e2e.py)")
    with open(path) as f:
        return json.load(f)


def _setup(config):
    if os.getpid() != 1:
        raise RuntimeError("expected to be PID 1 of a new PID namespace")
    ip = lambda *a: subprocess.run(["ip", *a], check=True, timeout=10)
    ip("link", "set", "lo", "up")
    # With only 127.0.0.1, getaddrinfo's AI_ADDRCONFIG finds no usable address and
    # the engine cannot resolve any name: a second loopback address fixes that.
    ip("addr", "add", "127.0.0.2/8", "dev", "lo")
    # A default route makes the desktop's network monitor see a network, as on any
    # connected machine (every test host is still on the loopback link).
    net.add_default_route()
    _bind(config["hosts"], "/etc/hosts")
    if os.path.exists("/etc/resolv.conf"):
        _bind(config["resolv_conf"], "/etc/resolv.conf")
    _bind(config["ca_bundle"], net.SYSTEM_CA_BUNDLE)

    # A private /tmp: X servers keep their lock files and sockets there, and an X
    # server outside could otherwise be taken for ours.
    kept = [(p, os.open(p, os.O_PATH)) for p in config["keep"]]
    _mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777")
    for path, fd in kept:
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if os.path.isdir(f"/proc/self/fd/{fd}"):
            os.makedirs(path, exist_ok=True)
        else:
            open(path, "a").close()
        _bind(f"/proc/self/fd/{fd}", path)
        os.close(fd)


def enter(config_path, work):
    """Inside the namespace, as its PID 1: set it up, run work() in a child and
    reap every orphan until that child ends; exit with the child's status."""
    with open(config_path) as f:
        config = json.load(f)
    _setup(config)
    os.environ["TESSALY_E2E_NAMESPACE"] = config_path
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        signal.signal(signal.SIGINT, signal.default_int_handler)
        status = 1
        try:
            status = work()
        except KeyboardInterrupt:
            status = 130
        except BaseException:
            traceback.print_exc()
        finally:
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(status if isinstance(status, int) else 1)
    # PID 1 ignores signals it has no handler for; Ctrl+C reaches the work
    # process directly (same process group), so init only waits.
    signal.signal(signal.SIGINT, lambda *_: None)
    signal.signal(signal.SIGTERM, lambda *_: os.kill(child, signal.SIGTERM))
    while True:
        try:
            pid, status = os.waitpid(-1, 0)
        except ChildProcessError:
            os._exit(1)
        except InterruptedError:
            continue
        if pid == child:
            code = os.waitstatus_to_exitcode(status)
            os._exit(code if code >= 0 else 128 - code)
