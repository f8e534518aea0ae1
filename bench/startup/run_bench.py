#!/usr/bin/python3
"""Start-up and memory of the program beside the engine alone.

    /usr/bin/python3 bench/startup/run_bench.py PROGRAM [--rounds N] [--rtt MS,...]
                                                [--modes software,gl] [--output FILE]

The engine alone (bench/reference/bare_engine, built beside the program) is one window
with one web view, set up as the program sets up its engine and nothing more, so the ratio
between the two is the shell's own cost. Both load the same local stand-in of the service
(the end-to-end harness's private namespace, test server and Xvfb) over HTTPS, through a
relay of ours that holds each direction's bytes for half the round-trip time
(latency_relay.py; TCP's own handshake stays local), interleaved in one run: in every
round, at each round-trip time and under each renderer setting, each program starts cold
(a fresh home, so a fresh engine profile and cache) and then warm (the same home again).

For every start it records the time from spawn to the window being mapped and to the
page's first frame after its load (the page's own clock, so the report's trip back does
not count), and, after 2 s idle, the PSS and RSS summed over the whole process tree (the
program and every engine process) and the tree's footprint (its distinct resident pages,
which unlike PSS do not depend on what else runs on the machine), and each kind of
process's resident memory with its anonymous part (the program's own process against the
engine alone's, the web process against the web process). Its start-up timeline,
from spawn to that frame: the moments each program reports itself (TESSALY_BENCH_STARTUP),
the window's map, when the engine's network and web processes started (/proc, 10 ms
ticks), when the server saw the TLS handshake and the request, and the page's navigation
timing (connection, request, first byte, end of the response, DOMContentLoaded, load),
and the server's log of the start (its TLS handshakes and requests).
The results go to bench/results/startup.json with the machine and its load.
"""

import argparse
import array
import json
import os
import platform
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from harness import namespace  # noqa: E402
from harness.net import SERVICE_HOST, SERVICE_URL  # noqa: E402
from harness.server import TestServer  # noqa: E402
from harness.session import Environment  # noqa: E402
from latency_relay import LatencyRelay  # noqa: E402

WHO = ("program", "engine")
IDLE_SECONDS = 2.0
METRICS = ("spawn_to_map_ms", "spawn_to_ready_ms", "pss_kb", "rss_kb", "footprint_kb")
# The server's own ports behind the relay, which takes the service's.
SERVER_PORTS = {443: 10443, 80: 10080}

# The renderer settings, the same for both programs in each; both make the program's own
# choice from them. "software": no setting, so on a machine without a GPU, as this one,
# GTK draws with cairo and the engine without hardware acceleration. "gl": GTK's GL
# renderer and the engine's accelerated path, what both use on a machine with a GPU, here
# on the software rasteriser.
MODES = {"software": {}, "gl": {"GSK_RENDERER": "ngl"}}

# The first frame after the load: the second animation frame callback after `load` runs
# once the first frame after it has been produced. Times on the page's clock: its time
# origin (milliseconds since the epoch) and offsets from it.
NAVIGATION_MOMENTS = ("fetchStart", "connectStart", "secureConnectionStart", "connectEnd",
                      "requestStart", "responseStart", "responseEnd", "domInteractive",
                      "domContentLoadedEventEnd", "loadEventStart")
FRAME_REPORT = """<script>
addEventListener('load', () => requestAnimationFrame(() => requestAnimationFrame(() => {
  const frame = performance.now();
  const entry = performance.getEntriesByType('navigation')[0] || {};
  const navigation = {};
  for (const name of %s) navigation[name] = entry[name] || 0;
  fetch('/__report', {method: 'POST', keepalive: true,
                      body: JSON.stringify({kind: 'frame', url: location.href, frame,
                                            origin: performance.timeOrigin, navigation})});
})));
</script>
""" % json.dumps(list(NAVIGATION_MOMENTS))

# The timeline's moments in their usual order, and the phases between them.
TIMELINE = ("main", "toolkit-ready", "window-presented", "load-requested", "mapped",
            "network-process", "web-process", "navigation-start", "tls-handshake",
            "request-sent", "server-request", "first-byte", "response-end",
            "dom-content-loaded", "load", "first-frame")


def machine():
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    info = {"load_average_1_5_15": [float(x) for x in load], "cpus": os.cpu_count(),
            # The cores the run may use (taskset), which every process it starts inherits.
            "cores_used": sorted(os.sched_getaffinity(0)),
            "kernel": platform.release()}
    with open("/proc/cpuinfo") as f:
        info["cpu"] = next((line.split(":", 1)[1].strip() for line in f
                            if line.startswith("model name")), "?")
    with open("/proc/meminfo") as f:
        info["memory_kb"] = int(f.readline().split()[1])
    info["gpu_render_node"] = any(n.startswith("renderD") for n in
                                  (os.listdir("/dev/dri") if os.path.isdir("/dev/dri") else []))
    info["webkitgtk"] = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libwebkitgtk-6.0-4"],
                                       capture_output=True, text=True).stdout
    return info


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                ppid = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, ValueError, IndexError):
            continue
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def memory_rollup(pid):
    """A process's name and its summed memory map fields ("Rss", "Pss", "Anonymous", ...),
    or None when it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line and
                          not line.startswith(("0", "f")))
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip(), fields
    except OSError:
        return None


def memory(root):
    """PSS and RSS in kB summed over root and its descendants, and each process's PSS by
    its name."""
    pss = rss = 0
    each = []
    for pid in process_tree(root):
        read = memory_rollup(pid)
        if read is None:
            continue
        name, fields = read
        process_pss = int(fields.get("Pss", "0 kB").split()[0])
        each.append([name, process_pss])
        pss += process_pss
        rss += int(fields.get("Rss", "0 kB").split()[0])
    return pss, rss, sorted(each)


def process_memory(root):
    """Each kind of process's resident memory in kB, summed over the processes of that
    name: all of it, and its anonymous part (heaps, stacks, the engines' own allocations),
    the rest being mapped files (code and data of the libraries, fonts, icon caches) and
    shared memory. The program's own process is called "ui" for both programs, so that
    the two can be compared process by process."""
    kinds = {}
    for pid in process_tree(root):
        read = memory_rollup(pid)
        if read is None:
            continue
        name, fields = read
        name = "ui" if pid == root else name
        kind = kinds.setdefault(name, {"rss_kb": 0, "anonymous_kb": 0})
        kind["rss_kb"] += int(fields.get("Rss", "0 kB").split()[0])
        kind["anonymous_kb"] += int(fields.get("Anonymous", "0 kB").split()[0])
    return kinds


def footprint(root):
    """The distinct resident pages of root and its descendants, in kB: what the tree
    holds in memory, each page counted once however many of its processes map it. PSS
    also divides a library's pages with every other process on the machine that maps
    the library, so it moves with whatever else runs there; this does not."""
    pages = set()
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/smaps") as f:
                ranges, current = [], None
                for line in f:
                    head = line.split(" ", 1)[0]
                    if "-" in head and ":" not in head:
                        start, end = head.split("-")
                        current = (int(start, 16), int(end, 16))
                    elif line.startswith("Rss:") and int(line.split()[1]) > 0:
                        ranges.append(current)
            pagemap = os.open(f"/proc/{pid}/pagemap", os.O_RDONLY)
        except OSError:
            continue
        try:
            for start, end in ranges:
                entries = array.array("Q")
                entries.frombytes(os.pread(pagemap, (end - start) // 4096 * 8, start // 4096 * 8))
                # Bit 63: present; bits 0-54: the page frame.
                pages.update(e & ((1 << 55) - 1) for e in entries if e >> 63)
        finally:
            os.close(pagemap)
    return len(pages) * 4


def startup_moments(stderr):
    moments = {}
    for line in stderr.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "tessaly-startup":
            moments.setdefault(parts[1], int(parts[2]) / 1e9)  # the monotonic clock, s
    return moments


def process_starts(root):
    """When the first process of each name in root's tree started, on the monotonic
    clock (s). The kernel counts in ticks of 10 ms since boot."""
    ticks = os.sysconf("SC_CLK_TCK")
    boot_to_monotonic = time.clock_gettime(time.CLOCK_BOOTTIME) - time.monotonic()
    starts = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        started = int(stat.rsplit(")", 1)[1].split()[19]) / ticks - boot_to_monotonic
        starts[name] = min(started, starts.get(name, started))
    return starts


def timeline(app, mapped, frame, env, moments, processes):
    """The start-up's moments in ms from spawn, on one clock."""
    t0 = app.started
    line = {name: moments[name] - t0 for name in ("main", "toolkit-ready", "window-presented",
                                                  "load-requested") if name in moments}
    line["mapped"] = mapped - t0
    # Names as the kernel keeps them, cut to 15 characters.
    for key, name in (("network-process", "WebKitNetworkPr"), ("web-process", "WebKitWebProces")):
        if name in processes:
            line[key] = processes[name] - t0
    handshakes = [t for t in env.server.handshake_times(SERVICE_HOST) if t >= t0]
    if handshakes:
        line["tls-handshake"] = handshakes[0] - t0
    requests = env.server.requests(host=SERVICE_HOST, path="/inbox")
    requests = [r for r in requests if r.t >= t0]
    if requests:
        line["server-request"] = requests[0].t - t0
    # The page's clock counts from the epoch: moved onto the monotonic one.
    epoch_ms_to_monotonic = lambda ms: ms / 1000 - (time.time() - time.monotonic())
    origin = frame["origin"]
    line["navigation-start"] = epoch_ms_to_monotonic(origin) - t0
    navigation = frame["navigation"]
    for key, name in (("request-sent", "requestStart"), ("first-byte", "responseStart"),
                      ("response-end", "responseEnd"),
                      ("dom-content-loaded", "domContentLoadedEventEnd"),
                      ("load", "loadEventStart")):
        if navigation.get(name):
            line[key] = epoch_ms_to_monotonic(origin + navigation[name]) - t0
    line["first-frame"] = epoch_ms_to_monotonic(origin + frame["frame"]) - t0
    return {k: round(v * 1000, 2) for k, v in sorted(line.items(), key=lambda kv: kv[1])}


def server_log(app, env):
    """What the server saw from this start, in ms from spawn: every TLS handshake and
    request (the reports included), so that the two programs' requests, their order and
    the connections they open can be compared."""
    t0 = app.started
    return {"tls_handshakes_ms": [round((t - t0) * 1000, 1)
                                  for t in env.server.handshake_times(SERVICE_HOST) if t >= t0],
            "requests": [[round((r.t - t0) * 1000, 1), r.method, r.path]
                         for r in env.server.requests(host=SERVICE_HOST) if r.t >= t0]}


class Bench:
    def __init__(self, env, programs, workdir):
        self.env = env
        self.programs = programs
        self.workdir = workdir
        self.count = 0

    def fresh_home(self):
        self.count += 1
        home = os.path.join(self.workdir, f"home-{self.count}")
        dirs = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config",
                "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CACHE_HOME": f"{home}/.cache",
                "XDG_STATE_HOME": f"{home}/.local/state"}
        for path in dirs.values():
            os.makedirs(path, mode=0o700, exist_ok=True)
        return dirs

    def start(self, who, mode, home):
        extra = dict(home, TESSALY_BENCH_STARTUP="1", **MODES[mode])
        if who == "program":
            return self.env.launch(self.programs[who], env=extra)
        return self.env.launch(self.programs[who], args=[SERVICE_URL], env=extra)

    def measure(self, who, mode, home):
        app = self.start(who, mode, home)
        try:
            mapped = self.wait_for_map(app)
            frame = self.env.server.wait_for_report("frame", since=app.started, timeout=60)
            time.sleep(IDLE_SECONDS)
            processes = process_starts(app.pid)
            pss, rss, names = memory(app.pid)
            unique = footprint(app.pid)
            kinds = process_memory(app.pid)
            size = app.size()
        finally:
            self.stop(app)
        moments = startup_moments(app.stderr())
        line = timeline(app, mapped, frame, self.env, moments, processes)
        result = {
            "server_log": server_log(app, self.env),
            "spawn_to_map_ms": line["mapped"],
            "spawn_to_ready_ms": line["first-frame"],
            "pss_kb": pss, "rss_kb": rss, "footprint_kb": unique, "process_pss_kb": names,
            "process_memory_kb": kinds,
            "window_size": size, "timeline_ms": line,
        }
        if who == "program":
            result["startup_moments_ms"] = {k: round((v - moments["main"]) * 1000, 3)
                                            for k, v in moments.items()}
        return result

    def wait_for_map(self, app, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            maps = self.env.mapped_windows(since=app.started)
            if maps:
                return maps[0]["t"]
            if app.returncode is not None:
                raise RuntimeError(f"{app.argv[0]} ended: {app.stderr()[-2000:]}")
            time.sleep(0.01)
        raise TimeoutError(f"{app.argv[0]}: no window")

    def stop(self, app):
        try:
            app.close()
            app.wait_exit(15)
        except Exception:
            app.kill()
        for pid, _ in self.env.wait_for_no_processes(timeout=10):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass


def spread(values):
    return {"median": round(statistics.median(values), 2), "min": round(min(values), 2),
            "max": round(max(values), 2)}


def summarise(runs):
    summary = {}
    for rtt in sorted({run["rtt_ms"] for run in runs}):
        for mode in MODES:
            for state in ("cold", "warm"):
                pairs = {}
                for run in runs:
                    if (run["rtt_ms"], run["mode"], run["state"]) == (rtt, mode, state):
                        pairs.setdefault(run["round"], {})[run["who"]] = run
                pairs = [p for p in pairs.values() if len(p) == 2]
                if not pairs:
                    continue
                block = {}
                for metric in METRICS:
                    ours = [p["program"][metric] for p in pairs]
                    theirs = [p["engine"][metric] for p in pairs]
                    block[metric] = {"program": spread(ours), "engine": spread(theirs),
                                     "ratio": spread([a / b for a, b in zip(ours, theirs)])}
                block["process_memory_kb"] = {
                    who: {name: {field: round(statistics.median(
                                     p[who]["process_memory_kb"].get(name, {}).get(field, 0)
                                     for p in pairs))
                                 for field in ("rss_kb", "anonymous_kb")}
                          for name in sorted({n for p in pairs
                                              for n in p[who]["process_memory_kb"]})}
                    for who in WHO}
                block["timeline_ms"] = {
                    who: {moment: round(statistics.median(values), 1)
                          for moment in TIMELINE
                          if (values := [p[who]["timeline_ms"][moment] for p in pairs
                                         if moment in p[who]["timeline_ms"]])}
                    for who in WHO}
                block["server_log"] = {
                    who: {"requests": spread([len(p[who]["server_log"]["requests"])
                                              for p in pairs]),
                          "tls_handshakes": spread([len(p[who]["server_log"]["tls_handshakes_ms"])
                                                    for p in pairs]),
                          "paths": sorted({request[2] for p in pairs
                                           for request in p[who]["server_log"]["requests"]})}
                    for who in WHO}
                own = [own_work(p["program"]["startup_moments_ms"]) for p in pairs]
                block["program_startup_ms"] = {key: spread([o[key] for o in own])
                                               for key in own[0]}
                summary.setdefault(f"{rtt:g} ms", {}).setdefault(mode, {})[state] = block
    return summary


def own_work(moments):
    """The program's own start-up work from main() to the event loop (app profile, bridge
    key, manifest with its thread, icon, content, host set-up): the total without what the
    libraries do there, GTK's initialisation with the application's start in its loop, and
    the engine's first context."""
    total = moments["loop"]
    toolkit = (moments["toolkit-ready"] - moments["toolkit"]) + (moments["loop"] -
                                                                 moments["host-created"])
    engine = moments["engine-ready"] - moments["engine"]
    return {"main_to_loop": total, "toolkit_init": toolkit, "engine_init": engine,
            "own_work": total - toolkit - engine,
            "manifest_thread": moments["manifest-built"] - moments["manifest"],
            "loop_to_load_requested": moments.get("load-requested", total) - total}


def run_inside(args):
    workdir = tempfile.mkdtemp(prefix="bench-", dir="/tmp")
    results = {"machine_before": machine(), "rounds": args.rounds, "idle_seconds": IDLE_SECONDS,
               "page": SERVICE_URL, "round_trip_times_ms": args.rtt, "modes": args.modes,
               "latency": "a relay holds each direction's bytes for half the round-trip "
                          "time; TCP's handshake is local and not delayed"}
    runs = []
    with Environment(os.path.join(workdir, "artifacts")) as env:
        # The server moves behind the relay, which takes the service's ports.
        config = namespace.load_config()
        env.server.stop()
        env.server = TestServer(config["server_cert"], config["server_key"],
                                https_port=SERVER_PORTS[443], http_port=SERVER_PORTS[80]).start()
        relay = LatencyRelay(SERVER_PORTS).start()
        env.add_cleanup(relay.stop)
        with open(os.path.join(ROOT, "tests", "e2e", "site", "service", "inbox.html")) as f:
            page = f.read().replace("</head>", FRAME_REPORT + "</head>")
        env.server.add_page("/inbox", page)
        bench = Bench(env, {"program": args.program, "engine": args.reference}, workdir)
        # A first round, not counted, brings the programs and libraries into memory.
        for round_number in range(-1, args.rounds):
            for rtt in args.rtt:
                relay.rtt_ms = rtt
                for mode in args.modes:
                    order = WHO if round_number % 2 else WHO[::-1]
                    homes = {who: bench.fresh_home() for who in order}
                    for state in ("cold", "warm"):
                        for who in order:
                            result = bench.measure(who, mode, homes[who])
                            if round_number < 0:
                                continue
                            result.update(rtt_ms=rtt, mode=mode, state=state, who=who,
                                          round=round_number)
                            runs.append(result)
                            print(f"round {round_number} {rtt:3g} ms {mode:8} {state} {who:7} "
                                  f"map {result['spawn_to_map_ms']:7.1f} ms  ready "
                                  f"{result['spawn_to_ready_ms']:7.1f} ms  PSS "
                                  f"{result['pss_kb'] / 1024:6.1f} MB  footprint "
                                  f"{result['footprint_kb'] / 1024:6.1f} MB", flush=True)
                    for home in homes.values():
                        shutil.rmtree(home["HOME"], ignore_errors=True)
    results["machine_after"] = machine()
    results["summary"] = summarise(runs)
    results["runs"] = runs
    with open(args.output, "w") as f:
        json.dump(results, f, indent=1)
    print_summary(results["summary"])
    print(f"results: {args.output}")
    return 0


def print_summary(summary):
    fmt = lambda s: f"{s['median']:.1f} ({s['min']:.1f}-{s['max']:.1f})"
    for rtt, modes in summary.items():
        for mode, states in modes.items():
            for state, block in states.items():
                print(f"\nRTT {rtt}, {mode}, {state}:  median (min-max); "
                      "ratio program / engine alone, pair by pair")
                for metric in METRICS:
                    m = block[metric]
                    print(f"  {metric:18} program {fmt(m['program']):24} engine "
                          f"{fmt(m['engine']):24} ratio {m['ratio']['median']:.3f} "
                          f"({m['ratio']['min']:.3f}-{m['ratio']['max']:.3f})")
                print("  resident memory by process, MB (medians): program | engine alone, "
                      "all and anonymous")
                kinds = block["process_memory_kb"]
                for name in sorted(set(kinds["program"]) | set(kinds["engine"])):
                    a, b = kinds["program"].get(name), kinds["engine"].get(name)
                    show = lambda k: (f"{k['rss_kb'] / 1024:7.1f} {k['anonymous_kb'] / 1024:6.1f}"
                                      if k else "      -      -")
                    print(f"    {name:20} {show(a)} | {show(b)}")
                print("  timeline, ms from spawn (medians):  program | engine alone")
                lines = block["timeline_ms"]
                for moment in TIMELINE:
                    a, b = lines["program"].get(moment), lines["engine"].get(moment)
                    show = lambda v: f"{v:8.1f}" if v is not None else "       -"
                    print(f"    {moment:20} {show(a)} | {show(b)}")
                for who in WHO:
                    log = block["server_log"][who]
                    print(f"  server, {who:7}: requests {fmt(log['requests'])}, TLS handshakes "
                          f"{fmt(log['tls_handshakes'])}, paths {' '.join(log['paths'])}")
                own = block["program_startup_ms"]
                print("  program start-up, ms: " + ", ".join(
                    f"{k} {v['median']:.2f} ({v['min']:.2f}-{v['max']:.2f})"
                    for k, v in own.items()))


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--inside":
        config, rest = sys.argv[2], sys.argv[3:]
        namespace.enter(config, lambda: run_inside(parse(rest)))
        return
    args = parse(sys.argv[1:])
    if not os.path.isfile(args.reference):
        sys.exit(f"{args.reference} is missing: build it (cmake --build build)")
    workdir = tempfile.mkdtemp(prefix="tessaly-bench-")
    config = namespace.prepare(workdir, keep=[os.path.dirname(args.program),
                                              os.path.dirname(args.reference),
                                              os.path.dirname(args.output)])
    argv = [sys.executable, os.path.abspath(__file__), "--inside", config, args.program,
            "--reference", args.reference, "--rounds", str(args.rounds),
            "--rtt", ",".join(f"{r:g}" for r in args.rtt), "--modes", ",".join(args.modes),
            "--output", args.output]
    cmd = namespace.command(argv)
    os.execvp(cmd[0], cmd)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/bin/tessaly")
    parser.add_argument("--reference", help="the engine alone (default: beside the program's "
                        "build, bench/reference/bare_engine)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--rtt", default="0,40", help="round-trip times in ms, e.g. 0,40")
    parser.add_argument("--modes", default="software,gl", help="renderer settings")
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "results", "startup.json"))
    args = parser.parse_args(argv)
    args.program = os.path.abspath(args.program)
    if args.reference is None:
        build = os.path.dirname(os.path.dirname(args.program))
        args.reference = os.path.join(build, "bench", "reference", "bare_engine")
    args.reference = os.path.abspath(args.reference)
    args.output = os.path.abspath(args.output)
    args.rtt = [float(r) for r in args.rtt.split(",")]
    args.modes = args.modes.split(",")
    if unknown := set(args.modes) - set(MODES):
        parser.error(f"unknown renderer settings: {sorted(unknown)}")
    return args


if __name__ == "__main__":
    main()
