#!/usr/bin/python3
"""Typing at a typist's pace: the program beside the engine alone.

    /usr/bin/python3 bench/typing/run_typing.py PROGRAM [--rounds N] [--paces 4,10,20]
                                                 [--keys N] [--modes software,gl]
                                                 [--env NAME=VALUE ...] [--output FILE]

Both programs load the same page of the stand-in service (its inbox with a reply box that has
the focus)
inside the end-to-end harness's namespace, test server and Xvfb. Keys go in through the X
server (XTest, as a keyboard's would) at fixed paces, each key's send time taken on
CLOCK_REALTIME just before it is flushed to the server. The page notes each keydown's
arrival and the next animation frame on its own clock (performance.timeOrigin + now(),
milliseconds since the epoch, the same clock), so that for each key:

- key to event: sent to the page's keydown handler;
- key to frame: sent to the first animation frame after that keydown;
- gap: between one keydown and the next on the page (the pace's interval when it keeps up);
- lag growth: the median key to event of the last tenth of the keys minus that of the first
  tenth: about zero when the keys do not queue, growing with the number of keys when they do.

With TESSALY_BENCH_KEYS set each program also writes when its window first sees each key
(the toolkit's key event, on the same clock), so the key's way splits into the X server to
the window and the window to the page.

Every start is cold (a fresh profile), interleaved: in each round, under each renderer
setting, the program and the engine alone in alternating order; each start types a few
keys to warm up, then every pace (in an order rotating from round to round). Medians and
p95 per start; per pace the medians over the rounds and the ratio program / engine alone
pair by pair. The results, with the machine's load, go to bench/results/typing.json.
"""

import argparse
import ctypes
import ctypes.util
import json
import os
import shutil
import statistics
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))

from harness import namespace  # noqa: E402
from harness.net import SERVICE_URL  # noqa: E402
from harness.session import Environment  # noqa: E402
from run_bench import MODES, Bench, machine, process_tree  # noqa: E402

WHO = ("program", "engine")
TEXT = "the quick brown fox jumps over the lazy dog "
WARM_UP_KEYS = 10
WARM_UP_PACE = 4
SETTLE_SECONDS = 0.5
IDLE_AFTER_TYPING_SECONDS = 2.0
CLOCK_RESOLUTION_MS = 1.0
STATS = ("key_to_event", "key_to_frame", "event_to_frame", "gap")

# The stand-in's inbox with a reply box under the open message, which takes the focus once
# the page has loaded. Each keydown is noted as it reaches the page's first handler (a
# capture listener on the window) with the first animation frame after it; batches go to
# the server once the keys have stopped for a while, numbered so that the bench can put
# them back in order.
NOTE_KEYS = """<script>
(() => {
  const keys = [];
  let reported = 0, batch = 0, timer = 0;
  const report = (kind, data) => fetch('/__report', {method: 'POST', keepalive: true,
      body: JSON.stringify(Object.assign({kind, origin: performance.timeOrigin}, data))});
  const flush = () => {
    let end = reported;
    while (end < keys.length && keys[end].frame !== null) ++end;
    if (end === reported) return;
    report('keys', {batch: ++batch, keys: keys.slice(reported, end)});
    reported = end;
  };
  addEventListener('keydown', (event) => {
    const entry = {n: keys.length, key: event.key, at: performance.now(),
                   stamp: event.timeStamp, frame: null};
    keys.push(entry);
    requestAnimationFrame(() => {
      entry.frame = performance.now();
      clearTimeout(timer);
      timer = setTimeout(flush, 300);
    });
  }, true);
  addEventListener('load', () => {
    const area = document.getElementById('reply-text');
    area.focus();
    requestAnimationFrame(() => requestAnimationFrame(() => report('typing-ready', {
      focused: document.activeElement === area, has_focus: document.hasFocus()})));
  });
})();
</script>
"""
REPLY_BOX = ('<textarea id="reply-text" name="reply" rows="8" style="width: 100%" '
             'aria-label="Reply"></textarea>\n    </article>')


def typing_page():
    site = os.path.join(ROOT, "tests", "e2e", "site", "service")
    with open(os.path.join(site, "inbox.html")) as f:
        page = f.read()
    return page.replace("</head>", NOTE_KEYS + "</head>").replace("</article>", REPLY_BOX)


class Keyboard:
    """Key presses through the X server's test extension, as a keyboard's arrive."""

    def __init__(self, display):
        x11 = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
        xtst = ctypes.CDLL(ctypes.util.find_library("Xtst") or "libXtst.so.6")
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
        x11.XStringToKeysym.restype = ctypes.c_ulong
        x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        x11.XKeysymToKeycode.restype = ctypes.c_ubyte
        xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                           ctypes.c_ulong]
        xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int,
                                              ctypes.c_int, ctypes.c_ulong]
        self.x11, self.xtst = x11, xtst
        self.dpy = x11.XOpenDisplay(display.encode())
        if not self.dpy:
            raise OSError(f"cannot open X display {display}")
        self.codes = {}
        for char in set(TEXT):
            name = b"space" if char == " " else char.encode()
            self.codes[char] = x11.XKeysymToKeycode(self.dpy, x11.XStringToKeysym(name))

    def close(self):
        self.x11.XCloseDisplay(self.dpy)

    def point_at(self, x, y):
        """Without a window manager the keyboard goes to the window under the pointer."""
        self.xtst.XTestFakeMotionEvent(self.dpy, -1, x, y, 0)
        self.x11.XSync(self.dpy, 0)

    def press(self, char):
        """Presses and releases the key; returns the send time (ms since the epoch)."""
        code = self.codes[char]
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.dpy, code, 0, 0)
        sent = time.time() * 1000
        self.x11.XFlush(self.dpy)
        return sent


# The processes' names as the kernel keeps them (15 characters), and what the bench calls them.
PROCESS_KINDS = {"WebKitWebProces": "web", "WebKitNetworkPr": "network"}


def cpu_time(root):
    """CPU time (ms) each kind of process in root's tree has had so far: the program's own
    ("ui"), the engine's web and network processes. Summed over every thread, from the
    scheduler's own count (ns), not the 10 ms ticks."""
    used = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            total = 0
            for task in os.listdir(f"/proc/{pid}/task"):
                with open(f"/proc/{pid}/task/{task}/schedstat") as f:
                    total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
        kind = "ui" if pid == root else PROCESS_KINDS.get(name, "other")
        used[kind] = used.get(kind, 0) + total / 1e6
    return used


def own_resident(pid):
    """The resident memory of the program's own process, kB."""
    with open(f"/proc/{pid}/smaps_rollup") as f:
        fields = dict(line.split(":", 1) for line in f if line.startswith(("Rss", "Pss")))
    return int(fields["Rss"].split()[0])


def percentile(values, fraction):
    ordered = sorted(values)
    if not ordered:
        return None
    at = (len(ordered) - 1) * fraction
    low = int(at)
    high = min(low + 1, len(ordered) - 1)
    return ordered[low] + (ordered[high] - ordered[low]) * (at - low)


def window_moments(stderr):
    """The program's own note of each key reaching its window, ms since the epoch."""
    moments = []
    for line in stderr.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[0] == "tessaly-key" and parts[1] == "press":
            moments.append(int(parts[2]) / 1e6)
    return moments


class TypingBench(Bench):
    extra_environment = {}

    def start(self, who, mode, home):
        extra = dict(home, TESSALY_BENCH_KEYS="1", **MODES[mode], **self.extra_environment)
        if who == "program":
            return self.env.launch(self.programs[who], env=extra)
        return self.env.launch(self.programs[who], args=[SERVICE_URL], env=extra)

    def type_keys(self, keyboard, pace, count, offset):
        """Sends count keys at pace keys a second; their send times."""
        interval = 1000.0 / pace
        start = time.time() * 1000 + 20
        sent = []
        for i in range(count):
            wait = (start + i * interval - time.time() * 1000) / 1000
            if wait > 0:
                time.sleep(wait)
            char = TEXT[(offset + i) % len(TEXT)]
            sent.append({"key": char, "sent": keyboard.press(char)})
        return sent

    def collect(self, since, upto, timeout):
        """The page's notes of keys since..upto-1 (in the page's order), once all are in."""
        def gathered():
            notes = {}
            for report in self.env.server.reports("keys"):
                if report["t"] < since:
                    continue
                for key in report["keys"]:
                    notes[key["n"]] = dict(key, origin=report["origin"])
            return notes
        deadline = time.monotonic() + timeout
        while True:
            notes = gathered()
            if all(n in notes for n in range(upto)):
                return notes
            if time.monotonic() > deadline:
                return notes
            time.sleep(0.1)

    def measure(self, who, mode, home, paces, keys):
        app = self.start(who, mode, home)
        keyboard = None
        try:
            self.wait_for_map(app)
            since = app.started
            ready = self.env.server.wait_for_report("typing-ready", since=since, timeout=60)
            window = app.wait_window()
            x, y, width, height = app.geometry()
            keyboard = Keyboard(self.env.display)
            keyboard.point_at(x + width // 2, y + height - 20)
            load = [os.getloadavg()[0]]
            sent = []
            cpu = {}
            # A few keys first: the first keys after a load pay for what the engine sets
            # up on first use.
            plan = [("warm-up", WARM_UP_PACE, WARM_UP_KEYS)] + [(f"{p:g}", p, keys)
                                                                 for p in paces]
            for label, pace, count in plan:
                before = cpu_time(app.pid)
                batch = self.type_keys(keyboard, pace, count, len(sent))
                for key in batch:
                    key["pace"] = label
                sent += batch
                self.collect(since, len(sent), timeout=30 + count / pace * 4)
                after = cpu_time(app.pid)
                # What each key cost each process, the page's own notes and reports
                # included (the same in both programs).
                cpu[label] = {kind: round((after[kind] - before.get(kind, 0)) / count, 3)
                              for kind in after}
                time.sleep(SETTLE_SECONDS)
                load.append(os.getloadavg()[0])
            notes = self.collect(since, len(sent), timeout=5)
            own_rss = [own_resident(app.pid)]
            # Memory the program keeps while keys come is back a second after the last.
            time.sleep(IDLE_AFTER_TYPING_SECONDS)
            own_rss.append(own_resident(app.pid))
        finally:
            if keyboard is not None:
                keyboard.close()
            self.stop(app)
        window_seen = window_moments(app.stderr())
        result = per_pace(sent, notes, window_seen, paces)
        for label, block in result.items():
            block["cpu_ms_per_key"] = cpu.get(label, {})
        return result, {"ready": ready, "load": load, "window": window, "own_rss_kb": own_rss}


def describe(values):
    values = [v for v in values if v is not None]
    if not values:
        return None
    return {"median": round(statistics.median(values), 2),
            "p95": round(percentile(values, 0.95), 2), "max": round(max(values), 2)}


def per_pace(sent, notes, window_seen, paces):
    """Each pace's keys: their times, and medians and p95."""
    result = {}
    for pace in ["warm-up"] + [f"{p:g}" for p in paces]:
        keys = []
        for i, key in enumerate(sent):
            if key["pace"] != pace:
                continue
            note = notes.get(i)
            entry = {"sent": round(key["sent"], 3), "key": key["key"]}
            if note is not None:
                origin = note["origin"]
                entry.update(page_key=note["key"],
                             key_to_event=round(origin + note["at"] - key["sent"], 3),
                             key_to_frame=(round(origin + note["frame"] - key["sent"], 3)
                                           if note["frame"] is not None else None),
                             event_to_frame=(round(note["frame"] - note["at"], 3)
                                             if note["frame"] is not None else None))
                prior = notes.get(i - 1)
                if prior is not None and sent[i - 1]["pace"] == pace:
                    entry["gap"] = round(note["at"] - prior["at"], 3)
            if i < len(window_seen):
                entry["key_to_window"] = round(window_seen[i] - key["sent"], 3)
            keys.append(entry)
        arrived = [k for k in keys if "key_to_event" in k]
        tenth = max(1, len(arrived) // 10)
        lags = [k["key_to_event"] for k in arrived]
        block = {name: describe([k.get(name) for k in arrived]) for name in STATS}
        block["key_to_window"] = describe([k.get("key_to_window") for k in keys])
        block["keys_sent"] = len(keys)
        block["keys_arrived"] = len(arrived)
        block["keys_mismatched"] = sum(1 for k in arrived if k["page_key"] != k["key"]
                                       and not (k["key"] == " " and k["page_key"] == " "))
        block["lag_growth"] = (round(statistics.median(lags[-tenth:]) -
                                     statistics.median(lags[:tenth]), 2) if lags else None)
        block["keys"] = keys
        result[pace] = block
    return result


def summarise(runs, paces):
    summary = {}
    for mode in MODES:
        for pace in ["warm-up"] + [f"{p:g}" for p in paces]:
            pairs = {}
            for run in runs:
                if run["mode"] == mode:
                    pairs.setdefault(run["round"], {})[run["who"]] = run["paces"][pace]
            pairs = [p for p in pairs.values() if len(p) == 2]
            if not pairs:
                continue
            block = {}
            for stat in STATS + ("key_to_window",):
                for figure in ("median", "p95"):
                    values = {who: [p[who][stat][figure] for p in pairs if p[who][stat]]
                              for who in WHO}
                    if not all(values.values()):
                        continue
                    # Under the page clock's resolution (1 ms) a time is 1 ms: a ratio of
                    # two tenths of a millisecond says nothing.
                    ratios = [max(p["program"][stat][figure], CLOCK_RESOLUTION_MS) /
                              max(p["engine"][stat][figure], CLOCK_RESOLUTION_MS)
                              for p in pairs if p["program"][stat] and p["engine"][stat]]
                    block[f"{stat}_{figure}"] = {
                        "program": round(statistics.median(values["program"]), 2),
                        "engine": round(statistics.median(values["engine"]), 2),
                        "ratio": round(statistics.median(ratios), 3) if ratios else None}
            block["cpu_ms_per_key"] = {
                who: {kind: round(statistics.median(values), 3)
                      for kind in ("ui", "web", "network")
                      if (values := [p[who]["cpu_ms_per_key"][kind] for p in pairs
                                     if kind in p[who]["cpu_ms_per_key"]])}
                for who in WHO}
            block["lag_growth"] = {who: [p[who]["lag_growth"] for p in pairs] for who in WHO}
            block["keys_lost"] = {who: sum(p[who]["keys_sent"] - p[who]["keys_arrived"]
                                           for p in pairs) for who in WHO}
            block["keys_mismatched"] = {who: sum(p[who]["keys_mismatched"] for p in pairs)
                                        for who in WHO}
            summary.setdefault(mode, {})[pace] = block
    return summary


def print_summary(summary):
    for mode, paces in summary.items():
        for pace, block in paces.items():
            title = pace if pace == "warm-up" else f"{pace} keys/s"
            print(f"\n{mode}, {title}: medians over rounds (ms); ratio program / engine alone")
            for name, figures in block.items():
                if isinstance(figures, dict) and "ratio" in figures:
                    ratio = figures["ratio"]
                    print(f"  {name:22} program {figures['program']:9.1f}  engine "
                          f"{figures['engine']:9.1f}  ratio "
                          f"{ratio if ratio is not None else float('nan'):.3f}")
            print(f"  CPU ms per key: program {block['cpu_ms_per_key']['program']}  engine "
                  f"{block['cpu_ms_per_key']['engine']}")
            print(f"  lag growth, ms: program {block['lag_growth']['program']}  engine "
                  f"{block['lag_growth']['engine']}")
            print(f"  keys lost: {block['keys_lost']}  mismatched: {block['keys_mismatched']}")


def write_results(results, path):
    """The figures indented, each start's keys on one line: a file to read and to diff."""
    head = json.dumps({k: v for k, v in results.items() if k != "runs"}, indent=1)
    runs = ",\n  ".join(json.dumps(run, separators=(",", ":")) for run in results["runs"])
    with open(path, "w") as f:
        f.write(head[:-2] + ',\n "runs": [\n  ' + runs + "\n ]\n}\n")


def run_inside(args):
    workdir = tempfile.mkdtemp(prefix="typing-", dir="/tmp")
    results = {"machine_before": machine(), "rounds": args.rounds, "paces": args.paces,
               "keys_per_pace": args.keys, "modes": args.modes, "page": SERVICE_URL,
               "text": TEXT, "warm_up": {"keys": WARM_UP_KEYS, "pace": WARM_UP_PACE}}
    runs = []
    with Environment(os.path.join(workdir, "artifacts")) as env:
        env.server.add_page("/inbox", typing_page())
        bench = TypingBench(env, {"program": args.program, "engine": args.reference}, workdir)
        bench.extra_environment = dict(args.env)
        results["environment"] = bench.extra_environment
        for round_number in range(args.rounds):
            shift = round_number % len(args.paces)
            paces = args.paces[shift:] + args.paces[:shift]
            for mode in args.modes:
                order = WHO if round_number % 2 else WHO[::-1]
                for who in order:
                    home = bench.fresh_home()
                    result, context = bench.measure(who, mode, home, paces, args.keys)
                    shutil.rmtree(home["HOME"], ignore_errors=True)
                    runs.append({"round": round_number, "mode": mode, "who": who,
                                 "pace_order": paces, "load_average_1min": context["load"],
                                 "own_rss_kb_after_typing": context["own_rss_kb"][0],
                                 "own_rss_kb_after_pause": context["own_rss_kb"][1],
                                 "page_ready": {k: context["ready"].get(k)
                                                for k in ("focused", "has_focus")},
                                 "paces": result})
                    line = "  ".join(
                        f"{p}/s: event {b['key_to_event']['median']:6.0f}"
                        f"/{b['key_to_event']['p95']:6.0f} frame "
                        f"{b['key_to_frame']['median']:6.0f}/{b['key_to_frame']['p95']:6.0f} "
                        f"gap {b['gap']['median']:4.0f}/{b['gap']['p95']:4.0f} "
                        f"growth {b['lag_growth']:6.0f}"
                        if b["key_to_event"] and b["key_to_frame"] and b["gap"] else
                        f"{p}/s: {b['keys_arrived']}/{b['keys_sent']} keys"
                        for p, b in result.items() if p != "warm-up")
                    cpu = result[f"{paces[-1]:g}"]["cpu_ms_per_key"]
                    print(f"round {round_number} {mode:8} {who:7} load "
                          f"{max(context['load']):5.1f}  {line}  own RSS "
                          f"{context['own_rss_kb'][0] / 1024:.1f} MB, "
                          f"{context['own_rss_kb'][1] / 1024:.1f} MB 2 s on, CPU ms/key at "
                          f"{paces[-1]:g}/s: ui {cpu.get('ui', 0):.1f} web {cpu.get('web', 0):.1f}",
                          flush=True)
    results["machine_after"] = machine()
    results["summary"] = summarise(runs, args.paces)
    results["runs"] = runs
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    write_results(results, args.output)
    print_summary(results["summary"])
    print(f"results: {args.output}")
    return 0


def main():
    if len(sys.argv) > 2 and sys.argv[1] == "--inside":
        config, rest = sys.argv[2], sys.argv[3:]
        namespace.enter(config, lambda: run_inside(parse(rest)))
        return
    args = parse(sys.argv[1:])
    if not os.path.isfile(args.reference):
        sys.exit(f"{args.reference} is missing: build it (cmake --build build)")
    workdir = tempfile.mkdtemp(prefix="tessaly-typing-")
    config = namespace.prepare(workdir, keep=[os.path.dirname(args.program),
                                              os.path.dirname(args.reference),
                                              os.path.dirname(args.output)])
    argv = [sys.executable, os.path.abspath(__file__), "--inside", config, args.program,
            "--reference", args.reference, "--rounds", str(args.rounds),
            "--paces", ",".join(f"{p:g}" for p in args.paces), "--keys", str(args.keys),
            "--modes", ",".join(args.modes), "--output", args.output]
    for name, value in args.env:
        argv += ["--env", f"{name}={value}"]
    cmd = namespace.command(argv)
    os.execvp(cmd[0], cmd)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/bin/tessaly")
    parser.add_argument("--reference", help="the engine alone (default: beside the program's "
                        "build, bench/reference/bare_engine)")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--paces", default="4,10,20", help="keys a second, e.g. 4,10,20")
    parser.add_argument("--keys", type=int, default=60, help="keys at each pace")
    parser.add_argument("--modes", default="software,gl", help="renderer settings")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for both programs, to compare settings")
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "results", "typing.json"))
    args = parser.parse_args(argv)
    args.program = os.path.abspath(args.program)
    if args.reference is None:
        build = os.path.dirname(os.path.dirname(args.program))
        args.reference = os.path.join(build, "bench", "reference", "bare_engine")
    args.reference = os.path.abspath(args.reference)
    args.output = os.path.abspath(args.output)
    args.paces = [float(p) for p in args.paces.split(",")]
    args.modes = args.modes.split(",")
    args.env = [tuple(item.split("=", 1)) for item in args.env]
    if any(len(item) != 2 for item in args.env):
        parser.error("--env takes NAME=VALUE")
    if unknown := set(args.modes) - set(MODES):
        parser.error(f"unknown renderer settings: {sorted(unknown)}")
    return args


if __name__ == "__main__":
    main()
