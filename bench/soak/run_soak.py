#!/usr/bin/python3
"""A day of use in minutes: the program, and the engine alone beside it, driven through
the stand-in inbox while the process tree's memory, its processes and its CPU are watched.

    /usr/bin/python3 bench/soak/run_soak.py PROGRAM [--navigations N] [--idle S]
                                             [--output FILE]

See bench/soak/README.md for what it does and how to read the results.
"""

import argparse
import json
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))

from harness import namespace  # noqa: E402
from harness.net import OUTSIDE_HOSTS, SERVICE_HOST, SERVICE_URL  # noqa: E402
from harness.server import Response  # noqa: E402
from harness.session import Environment  # noqa: E402
from run_bench import footprint, machine, memory, process_tree  # noqa: E402

PAGES = ("inbox", "starred", "sent", "archive", "settings", "compose")
DOWNLOAD = b"soak download\n" * 20000  # 280 kB
SETTLE_SECONDS = 3.0
SAMPLE_SECONDS = 1.0
CHECKPOINT_EVERY = 500  # navigations

# Every page of the stand-in carries this driver with the actions the bench has for it, up
# to the next navigation: it does them as a page would, by clicking a link it adds (which
# reaches the navigation decision like a user's click) or calling the bridge. A navigation
# hands over to the next page's driver; while the bench holds the pages (to sample), the
# driver asks for more actions until it gets some.
DRIVER = """<script>
(function () {
  var actions = ACTIONS;
  function click(href) {
    var a = document.createElement('a');
    a.href = href;
    document.body.appendChild(a);
    a.click();
    a.remove();
  }
  function more() {
    fetch('/__soak/next', {method: 'POST', cache: 'no-store'}).then(function (r) {
      return r.json();
    }).then(function (list) {
      actions = list;
      setTimeout(step, list.length ? 0 : 200);
    }, function () { setTimeout(more, 500); });
  }
  function step() {
    var action = actions.shift();
    if (!action) return more();
    if (action.kind === 'bridge') {
      var bridge = window.__tessalyBridge, calls = [];
      for (var i = 0; i < action.count; i++) {
        calls.push(bridge.call('plugin:event|emit', {event: 'soak', payload: i})
                   .then(function () { return 1; }, function () { return 0; }));
      }
      Promise.all(calls).then(function (done) {
        fetch('/__soak/bridge', {method: 'POST', body: JSON.stringify(done)});
        setTimeout(step, 0);
      });
      return;
    }
    click(action.href);
    // After a navigation the next page carries on; this fires only if it did not happen.
    setTimeout(step, action.kind === 'navigate' ? 5000 : action.pause || 10);
  }
  addEventListener('load', function () { setTimeout(step, 0); });
})();
</script>
"""


def page(name, driven=None):
    """The stand-in's page `name`; with a driver (a Driver), served with its actions."""
    folder = os.path.join(ROOT, "tests", "e2e", "site", "service")
    with open(os.path.join(folder, f"{name}.html")) as f:
        text = f.read()
    with open(os.path.join(folder, "_sidebar.html")) as f:
        text = text.replace("{{sidebar}}", f.read().rstrip("\n"))
    text = text.replace("{{host}}", SERVICE_HOST).replace("{{path}}", f"/{name}")
    if driven is None:
        return text
    # The harness's reporter would add a request to every load.
    text = text.replace('<script src="/__harness.js"></script>', "")
    text = text.replace("</head>", DRIVER + "</head>")
    return lambda _request: Response(
        text.replace("ACTIONS", json.dumps(driven.take())).encode())


def plan(navigations, with_shell_features):
    """The actions, in order: in-domain navigations around the inbox's pages, and between
    them outside links and mail addresses (refused or handed out), batches of bridge calls
    and downloads. The engine alone has no bridge and no navigation policy (an outside link
    would take it away from the driven pages), so it gets the navigations and downloads."""
    downloads = 0
    for n in range(navigations):
        yield {"kind": "navigate", "href": f"/{PAGES[n % len(PAGES)]}", "count": n + 1}
        if with_shell_features and n % 10 == 3:
            if n % 20 == 3:
                # A second before the next navigation. The program answers the click in
                # the page at once; a second was what the engine's content process for the
                # other site took before that, and is kept so that runs stay comparable.
                host = OUTSIDE_HOSTS[(n // 20) % len(OUTSIDE_HOSTS)]
                yield {"kind": "outside", "href": f"https://{host}/soak/{n}", "pause": 1000}
            else:
                yield {"kind": "mailto", "href": f"mailto:soak{n}@outside.example?subject=n{n}"}
        if with_shell_features and n % 10 == 7:
            yield {"kind": "bridge", "count": 5}
        if n % (navigations // 8 or 1) == 5 and downloads < 8:
            yield {"kind": "download", "href": f"/__soak/download-{downloads}", "pause": 1500}
            downloads += 1


class Driver:
    """Serves the plan to the pages one action at a time; can hold them (they poll) while
    the bench samples."""

    def __init__(self, actions):
        self._actions = iter(actions)
        self._lock = threading.Condition()
        self.held = True
        self.finished = False
        self.navigations = 0
        self.counts = {}
        self.bridge_answers = [0, 0]  # answered, refused

    def take(self):
        """The actions up to and including the next navigation; none while held."""
        taken = []
        with self._lock:
            while not self.held:
                action = next(self._actions, None)
                if action is None:
                    self.finished = self.held = True
                    taken.append({"kind": "navigate", "href": "/soak-static"})
                    break
                self.counts[action["kind"]] = self.counts.get(action["kind"], 0) + 1
                taken.append(action)
                if action["kind"] == "navigate":
                    self.navigations = action["count"]
                    break
            self._lock.notify_all()
        return taken

    def next(self, _request):
        return Response(json.dumps(self.take()).encode(), content_type="application/json")

    def bridge(self, request):
        done = json.loads(request.body or b"[]")
        with self._lock:
            self.bridge_answers[0] += sum(done)
            self.bridge_answers[1] += len(done) - sum(done)
        return Response(b"", 204)

    def wait(self, what, timeout):
        deadline = time.monotonic() + timeout
        with self._lock:
            while not what():
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"soak: the driven page stopped at {self.navigations} "
                                       f"navigations ({self.counts})")
                self._lock.wait(min(left, 1.0))

    def hold(self):
        with self._lock:
            self.held = True

    def release(self):
        with self._lock:
            self.held = False


def cpu_threads(root):
    """Every thread of root's tree: {(pid, tid): (process name, thread name, run time in ns,
    times it was put on a CPU)}, from /proc/<pid>/task/<tid>/schedstat, which counts in ns
    where /proc/<pid>/stat counts in 10 ms ticks (0.03 % of a core over 30 s)."""
    threads = {}
    for pid in process_tree(root):
        try:
            with open(f"/proc/{pid}/comm") as f:
                process = f.read().strip()
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            try:
                with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                    run_ns, _, slices = (int(x) for x in f.read().split())
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
            except (OSError, ValueError):
                continue
            threads[(pid, int(tid))] = (process, name, run_ns, slices)
    return threads


def cpu_share(root, seconds):
    """The tree's CPU time over `seconds`: as a share of one core (%), in ms, and for each
    process that ran (pid, name, ms, wakeups: the times its threads were put on a CPU) with
    its busiest threads. Read every second, so that a thread that ends inside the window
    keeps what it ran up to the last reading (`threads_ended` counts them); one that starts
    counts from its start."""
    first, start = cpu_threads(root), time.monotonic()
    last = dict(first)
    while (left := start + seconds - time.monotonic()) > 0:
        time.sleep(min(left, 1.0))
        last.update(cpu_threads(root))
    elapsed = time.monotonic() - start
    ended = len(set(last) - set(cpu_threads(root)))
    processes = {}
    for (pid, tid), (process, name, run_ns, slices) in last.items():
        _, _, run_before, slices_before = first.get((pid, tid), (process, name, 0, 0))
        entry = processes.setdefault(pid, {"pid": pid, "name": process, "ms": 0.0,
                                           "wakeups": 0, "threads": {}})
        ran, woke = (run_ns - run_before) / 1e6, slices - slices_before
        if not woke and not ran:
            continue
        entry["ms"] += ran
        entry["wakeups"] += woke
        thread = entry["threads"].setdefault(name, [0.0, 0])
        thread[0] += ran
        thread[1] += woke
    used = []
    for entry in processes.values():
        if not entry["threads"]:
            continue
        entry["ms"] = round(entry["ms"], 2)
        busiest = sorted(entry["threads"].items(), key=lambda kv: -kv[1][1])[:6]
        entry["threads"] = {name: [round(ms, 2), woke] for name, (ms, woke) in busiest}
        used.append(entry)
    used.sort(key=lambda entry: -entry["ms"])
    ms = sum(entry["ms"] for entry in used)
    return {"percent_of_a_core": round(ms / 10 / elapsed, 4), "ms": round(ms, 1),
            "seconds": round(elapsed, 1),
            "wakeups_per_second": round(sum(e["wakeups"] for e in used) / elapsed, 1),
            "threads_ended": ended, "by_process": used}


def snapshot(app, driver, label):
    pss, rss, each = memory(app.pid)
    return {"label": label, "t": round(time.monotonic() - app.started, 2),
            "navigations": driver.navigations, "pss_kb": pss, "rss_kb": rss,
            "footprint_kb": footprint(app.pid), "processes": len(each),
            "engine_processes": sum(1 for name, _ in each if name.startswith("WebKit")),
            "process_pss_kb": each}


def soak(env, who, argv_program, args, workdir):
    driver = Driver(action for action in plan(args.navigations, who == "program")
                    if action["kind"] not in args.without)
    for name in PAGES:
        env.server.add_page(f"/{name}", page(name, driver))
    env.server.add_page("/__soak/next", driver.next)
    env.server.add_page("/__soak/bridge", driver.bridge)
    home = os.path.join(workdir, f"home-{who}")
    dirs = {"HOME": home, "XDG_CONFIG_HOME": f"{home}/.config",
            "XDG_DATA_HOME": f"{home}/.local/share", "XDG_CACHE_HOME": f"{home}/.cache",
            "XDG_STATE_HOME": f"{home}/.local/state"}
    for path in dirs.values():
        os.makedirs(path, mode=0o700, exist_ok=True)
    args_for = [] if who == "program" else [SERVICE_URL]
    app = env.launch(argv_program, args=args_for, env=dirs)
    samples, checkpoints, stop = [], [], threading.Event()

    def sample():
        while not stop.wait(SAMPLE_SECONDS):
            pss, _, each = memory(app.pid)
            samples.append({"t": round(time.monotonic() - app.started, 2),
                            "navigations": driver.navigations, "pss_kb": pss,
                            "processes": len(each)})

    result = {"who": who}
    try:
        app.wait_window(60)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        started = time.monotonic()
        # Held at first: the tree as it starts, with its first page, before any driving.
        env.server.wait_for_request(path="/__soak/next", method="POST", since=app.started,
                                    timeout=60)
        time.sleep(SETTLE_SECONDS)
        checkpoints.append(snapshot(app, driver, "start"))
        print(f"{who}: {checkpoints[-1]}", flush=True)
        driver.release()
        next_checkpoint, hidden_cycles = CHECKPOINT_EVERY, 0
        while not driver.finished:
            driver.wait(lambda: driver.finished or driver.navigations >= next_checkpoint, 300)
            if driver.finished:
                break
            # Held while the memory settles and is read; hidden and shown on the way.
            driver.hold()
            time.sleep(SETTLE_SECONDS)
            checkpoints.append(snapshot(app, driver, f"after {driver.navigations}"))
            print(f"{who}: {checkpoints[-1]}", flush=True)
            env.screen._x("xdotool", "windowunmap", str(app.window))
            time.sleep(1.0)
            env.screen._x("xdotool", "windowmap", str(app.window))
            hidden_cycles += 1
            driver.release()
            next_checkpoint += CHECKPOINT_EVERY
        driving = time.monotonic() - started
        # The static page, without the driver, visible and then hidden.
        env.server.wait_for_request(path="/soak-static", since=started, timeout=30)
        time.sleep(SETTLE_SECONDS)
        checkpoints.append(snapshot(app, driver, "end of driving"))
        print(f"{who}: {checkpoints[-1]}", flush=True)
        visible = cpu_share(app.pid, args.idle)
        env.screen._x("xdotool", "windowunmap", str(app.window))
        time.sleep(SETTLE_SECONDS)
        hidden = cpu_share(app.pid, args.idle)
        env.screen._x("xdotool", "windowmap", str(app.window))
        hidden_cycles += 1
        time.sleep(SETTLE_SECONDS)
        checkpoints.append(snapshot(app, driver, "end"))
        print(f"{who}: {checkpoints[-1]}", flush=True)
        app.screenshot(f"soak-end-{who}")
        stop.set()
        result.update(
            navigations=driver.navigations, actions=driver.counts, driving_s=round(driving, 1),
            bridge_calls={"answered": driver.bridge_answers[0],
                          "refused": driver.bridge_answers[1]},
            hidden_and_shown=hidden_cycles, handed_out=len(env.recorded_urls()),
            idle_cpu_percent_of_a_core={"visible": visible["percent_of_a_core"],
                                        "hidden": hidden["percent_of_a_core"]},
            idle_cpu={"visible": visible, "hidden": hidden}, idle_seconds=args.idle,
            checkpoints=checkpoints, samples=samples)
        result["downloaded_files"] = sum(
            1 for _, _, files in os.walk(home) for name in files if name.startswith("soak-"))
        # The memory after warm-up (the first checkpoint after driving began) against the end.
        start, first, last = checkpoints[0], checkpoints[1], checkpoints[-1]
        result["growth_after_warm_up"] = {
            key: round(last[key] / first[key] - 1, 4) for key in ("pss_kb", "footprint_kb")}
        result["processes"] = {"start": start["processes"], "after_warm_up": first["processes"],
                               "end": last["processes"],
                               "engine_start": start["engine_processes"],
                               "engine_after_warm_up": first["engine_processes"],
                               "engine_end": last["engine_processes"],
                               "most_sampled": max(s["processes"] for s in samples)}
        result["pss_sampled_kb"] = {"median": statistics.median(s["pss_kb"] for s in samples),
                                    "max": max(s["pss_kb"] for s in samples)}
    finally:
        stop.set()
        try:
            app.close()
            app.wait_exit(15)
        except Exception:
            app.kill()
        for pid, _ in env.wait_for_no_processes(timeout=10):
            try:
                os.kill(pid, 9)
            except ProcessLookupError:
                pass
        env.server.remove_page("/__soak/next")
        env.server.remove_page("/__soak/bridge")
    return result


def run_inside(args):
    workdir = tempfile.mkdtemp(prefix="soak-", dir="/tmp")
    results = {"machine_before": machine(), "navigations": args.navigations,
               "idle_seconds": args.idle, "page": SERVICE_URL}
    with Environment(os.path.join(workdir, "artifacts")) as env:
        env.server.add_page("/soak-static", page("inbox"))
        for n in range(8):
            env.server.add_page(f"/__soak/download-{n}", DOWNLOAD, content_type="text/plain",
                                headers={"Content-Disposition":
                                         f'attachment; filename="soak-{n}.txt"'})
        results["runs"] = [soak(env, who, path, args, workdir)
                           for who, path in (("program", args.program),
                                             ("engine", args.reference))]
        shots = os.path.join(os.path.dirname(args.output), "soak-shots")
        os.makedirs(shots, exist_ok=True)
        for who in ("program", "engine"):
            shot = os.path.join(env.artifacts, f"soak-end-{who}.png")
            if os.path.exists(shot):
                shutil.copy(shot, os.path.join(shots, f"soak-end-{who}.png"))
    results["machine_after"] = machine()
    with open(args.output, "w") as f:
        json.dump(results, f, indent=1)
    for run in results["runs"]:
        print(f"\n{run['who']}: {run['navigations']} navigations in {run['driving_s']} s, "
              f"actions {run['actions']}, bridge {run['bridge_calls']}, "
              f"downloaded {run['downloaded_files']}, handed out {run['handed_out']}")
        print(f"  growth after warm-up: {run['growth_after_warm_up']}; processes "
              f"{run['processes']}")
        for state, idle in run["idle_cpu"].items():
            print(f"  idle CPU {state}: {idle['percent_of_a_core']} % of one core "
                  f"({idle['ms']} ms in {idle['seconds']} s, {idle['wakeups_per_second']} "
                  f"wakeups/s)")
            for entry in idle["by_process"]:
                print(f"    {entry['name']} {entry['pid']}: {entry['ms']} ms, "
                      f"{entry['wakeups']} wakeups; {entry['threads']}")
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
    workdir = tempfile.mkdtemp(prefix="tessaly-soak-")
    config = namespace.prepare(workdir, keep=[os.path.dirname(args.program),
                                              os.path.dirname(args.reference),
                                              os.path.dirname(args.output)])
    argv = [sys.executable, os.path.abspath(__file__), "--inside", config, args.program,
            "--reference", args.reference, "--navigations", str(args.navigations),
            "--idle", str(args.idle), "--without", ",".join(args.without),
            "--output", args.output]
    cmd = namespace.command(argv)
    os.execvp(cmd[0], cmd)


def parse(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("program", help="the built program, e.g. build/bin/tessaly")
    parser.add_argument("--reference", help="the engine alone (default: beside the program's "
                        "build, bench/reference/bare_engine)")
    parser.add_argument("--navigations", type=int, default=2000)
    parser.add_argument("--idle", type=float, default=60.0,
                        help="seconds of idle CPU measured visible and hidden")
    parser.add_argument("--without", default="", help="kinds of action to leave out, e.g. "
                        "outside,mailto,bridge,download")
    parser.add_argument("--output", default=os.path.join(ROOT, "bench", "results", "soak.json"))
    args = parser.parse_args(argv)
    args.program = os.path.abspath(args.program)
    if args.reference is None:
        build = os.path.dirname(os.path.dirname(args.program))
        args.reference = os.path.join(build, "bench", "reference", "bare_engine")
    args.reference = os.path.abspath(args.reference)
    args.output = os.path.abspath(args.output)
    args.without = [kind for kind in args.without.split(",") if kind]
    return args


if __name__ == "__main__":
    main()
