"""scale_bench: the client's cost for many idle hubs.

Runs the real daemon ("qvclient -n -e") against N idle hubs that one
manyhubs process plays, reached through the manual hub list and through the
plain reverse listener, and reports per case: the time until every hub has
received the client's ready message, the resident memory and threads per
hub (over a run with no hub), the CPU use over an idle stretch with the pings
running, the shortest and longest gap between two pings of one hub, and the
time from SIGTERM to the end of the process.  A last case refreshes an
already connected manual list several times and reports the resident memory
after each refresh.

Route "mixed" runs both halves at once as one case: N/2 hubs in the manual
list and N/2 calling in (two manyhubs processes), with the pings every
"/Transport/PingInterval" (3 s), a time-out of 10 s and the manual list
refreshed every 30 s.  Its line adds the client's CPU time per ping answered
over the idle stretch, the sessions the hubs saw end during the idle stretch
outside the refreshes and within a few seconds after one, and the hubs still
connected at its end.  "--hubs 10000 --routes mixed" is the large case; the
shell wrapper raises the descriptor limit to the hard limit first.

Not a test.  Run it in the sandbox of the whole-program tests (private
mount, network and pid namespaces), from the build folder's programs:

  bash bench/scale_bench.sh [build] [--hubs 100,1000] [--idle 60]
  bash bench/scale_bench.sh [build] --hubs 10000 --routes mixed --refreshes 0
"""

import argparse
import os
import re
import queue
import signal
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "system"))
from qvsystem import read, wait_for  # noqa: E402  (the whole-program tests' helpers)

CONFIG = "/tmp/scale.ini"
LOG = "/tmp/scale.log"
PID_FILE = "/var/run/qvclient.pid"
PORT_FILE = "/tmp/scale.ports"
REVERSE_PORT = 27627
CONNECT_BOUND = 120.0
PAGE = os.sysconf("SC_PAGE_SIZE")
TICKS = os.sysconf("SC_CLK_TCK")


def write_config(sections):
    with open(CONFIG, "w") as f:
        for section, values in sections.items():
            f.write("[%s]\n" % section)
            for key, value in values.items():
                f.write("%s=%s\n" % (key, value))


def status(pid):
    fields = {}
    for line in read("/proc/%d/status" % pid).splitlines():
        key, _, value = line.partition(":")
        fields[key] = value.strip()
    return int(fields["VmRSS"].split()[0]), int(fields["Threads"])


def cpu_seconds(pid):
    stat = read("/proc/%d/stat" % pid).rsplit(") ", 1)[1].split()
    return (int(stat[11]) + int(stat[12])) / TICKS


def reap(pid, bound):
    deadline = time.monotonic() + bound
    while True:
        try:
            done, _ = os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            done = pid if not os.path.exists("/proc/%d" % pid) else 0
        if done == pid:
            return True
        if time.monotonic() > deadline:
            return False
        time.sleep(0.002)


class Hubs:
    """One manyhubs process; a thread collects its output lines."""

    def __init__(self, program, args):
        self.process = subprocess.Popen([program] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.lines = queue.Queue()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.process.stdout:
            if not line.startswith("ready "):
                self.lines.put(line.strip())
        self.lines.put(None)

    def wait_line(self, pattern, bound):
        deadline = time.monotonic() + bound
        regex = re.compile(pattern)
        while True:
            left = deadline - time.monotonic()
            try:
                line = self.lines.get(timeout=max(0.0, left))
            except queue.Empty:
                raise RuntimeError("manyhubs did not print %r" % pattern)
            if line is None:
                raise RuntimeError("manyhubs ended")
            match = regex.match(line)
            if match:
                return match

    def stats(self):
        self.process.stdin.write("stats\n")
        self.process.stdin.flush()
        match = self.wait_line(r"stats (.*)", 10)
        return dict(item.split("=") for item in match.group(1).split())

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


def start_client(client):
    for path in (PID_FILE, LOG):
        if os.path.exists(path):
            os.unlink(path)
    started = time.monotonic()
    result = subprocess.run([client, "-n", "-e", "-c", CONFIG, "-l", LOG], capture_output=True, text=True,
                            timeout=60)
    if result.returncode != 0:
        raise RuntimeError("the client did not start: " + result.stdout + result.stderr)
    pid = int(wait_for(lambda: read(PID_FILE).strip(), 20, "the pid file"))
    wait_for(lambda: "is running as a service" in read(LOG), 20, "the client's start")
    return pid, started


def stop_client(pid):
    sent = time.monotonic()
    os.kill(pid, signal.SIGTERM)
    if not reap(pid, 60):
        os.kill(pid, signal.SIGKILL)
        reap(pid, 10)
        return None
    return time.monotonic() - sent


def settle(pid, seconds=2.0):
    time.sleep(seconds)
    return status(pid)


def baseline(client):
    write_config({"General": {"AutoFind": 0}})
    pid, _ = start_client(client)
    rss, threads = settle(pid)
    stop_client(pid)
    return rss, threads


def run_case(client, manyhubs, mode, n, idle, base):
    general = {"AutoFind": 0}
    if mode == "manual":
        hubs = Hubs(manyhubs, ["--hubs", str(n), "--listen", PORT_FILE])
        hubs.wait_line(r"listening (\d+)", 60)
        ports = read(PORT_FILE).split()
        write_config({"General": general, "Settings": {"ManualHubs": ",".join("127.0.0.1:" + p for p in ports)}})
        pid, started = start_client(client)
    else:
        general.update({"ReverseLookup": 1, "ReverseLookupPort": REVERSE_PORT})
        write_config({"General": general})
        pid, _ = start_client(client)
        wait_for(lambda: "listening on port %d" % REVERSE_PORT in read(LOG), 20, "the reverse listener")
        started = time.monotonic()
        hubs = Hubs(manyhubs, ["--hubs", str(n), "--reverse", "127.0.0.1:%d" % REVERSE_PORT])
    try:
        done = float(hubs.wait_line(r"all ready ([0-9.]+)", CONNECT_BOUND).group(1))
        connect_time = done - started
        partial = None
    except RuntimeError:
        connect_time = None
        partial = int(hubs.stats()["ready"])
    rss, threads = settle(pid)
    hubs.stats()  # resets the ping gaps
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    time.sleep(idle)
    cpu1, t1 = cpu_seconds(pid), time.monotonic()
    stats = hubs.stats()
    rss_idle, _ = status(pid)
    exit_time = stop_client(pid)
    hubs.stop()
    return {
        "mode": mode, "hubs": n, "connect_s": connect_time,
        "rss_per_hub_kib": (rss - base[0]) / n, "rss_kib": rss, "rss_after_idle_kib": rss_idle,
        "threads": threads, "threads_per_hub": (threads - base[1]) / n,
        "idle_cpu_pct": 100.0 * (cpu1 - cpu0) / (t1 - t0),
        "ping_gap_min_s": float(stats["gapmin"]), "ping_gap_max_s": float(stats["gapmax"]),
        "ended": int(stats["ended"]), "ready": int(stats["ready"]),
        "exit_s": exit_time, "partial": partial,
    }


SAVE_LOG = None  # --save-log: where the client's log of a mixed case is copied
REFRESH_PERIOD = 30
REFRESH_WINDOW = (-1.0, 6.0)  # seconds around a refresh that count as "at a refresh"


def mixed_case(client, manyhubs, n, idle, base):
    half = n // 2
    manual = Hubs(manyhubs, ["--hubs", str(half), "--listen", PORT_FILE])
    manual.wait_line(r"listening (\d+)", 60)
    ports = read(PORT_FILE).split()
    write_config({"General": {"AutoFind": 0, "ReverseLookup": 1, "ReverseLookupPort": REVERSE_PORT,
                              "AutoRefreshLookupPeriod": REFRESH_PERIOD},
                  "Transport": {"PingInterval": 3, "PingTimeout": 10},
                  "Settings": {"ManualHubs": ",".join("127.0.0.1:" + p for p in ports)}})
    pid, started = start_client(client)
    wait_for(lambda: "listening on port %d" % REVERSE_PORT in read(LOG), 20, "the reverse listener")
    calling = Hubs(manyhubs, ["--hubs", str(n - half), "--reverse", "127.0.0.1:%d" % REVERSE_PORT])
    sides = [manual, calling]
    connect_time, partial = None, None
    try:
        done = [float(h.wait_line(r"all ready ([0-9.]+)", max(1.0, started + CONNECT_BOUND - time.monotonic()))
                      .group(1)) for h in sides]
        connect_time = max(done) - started
    except RuntimeError:
        partial = sum(int(h.stats()["ready"]) for h in sides)

    def totals():
        stats = [h.stats() for h in sides]
        return {key: sum(int(s[key]) for s in stats) for key in ("connected", "ready", "pings", "ended")}

    rss, threads = settle(pid)
    before = totals()
    cpu0, t0 = cpu_seconds(pid), time.monotonic()
    idle_drops, refresh_drops, last = 0, 0, before
    while time.monotonic() - t0 < idle:
        time.sleep(1.0)
        now = totals()
        since = (time.monotonic() - started) % REFRESH_PERIOD
        at_refresh = since <= REFRESH_WINDOW[1] or since >= REFRESH_PERIOD + REFRESH_WINDOW[0]
        if at_refresh:
            refresh_drops += now["ended"] - last["ended"]
        else:
            idle_drops += now["ended"] - last["ended"]
        last = now
    cpu1, t1 = cpu_seconds(pid), time.monotonic()
    after = last
    rss_idle, _ = status(pid)
    exit_time = stop_client(pid)
    if SAVE_LOG:
        with open(SAVE_LOG, "w") as f:
            f.write(read(LOG))
    for h in sides:
        h.stop()
    pings = after["pings"] - before["pings"]
    return {
        "hubs": n, "connect_s": connect_time, "partial": partial,
        "rss_per_hub_kib": (rss - base[0]) / n, "rss_kib": rss, "rss_after_idle_kib": rss_idle,
        "threads": threads, "threads_per_hub": (threads - base[1]) / n,
        "idle_cpu_pct": 100.0 * (cpu1 - cpu0) / (t1 - t0),
        "cpu_per_ping_us": 1e6 * (cpu1 - cpu0) / pings if pings else float("nan"), "pings": pings,
        "ended_before_idle": before["ended"], "idle_drops": idle_drops, "refresh_drops": refresh_drops,
        "connected_after": after["connected"], "exit_s": exit_time,
    }


def print_mixed(r, idle):
    exit_text = "%.2f s" % r["exit_s"] if r["exit_s"] is not None else ">60 s (killed)"
    connect_text = ("%.2f s" % r["connect_s"] if r["connect_s"] is not None else
                    "%d/%d ready in %.0f s" % (r["partial"], r["hubs"], CONNECT_BOUND))
    print("mixed %d hubs (%d manual, %d calling in), load %s" %
          (r["hubs"], r["hubs"] // 2, r["hubs"] - r["hubs"] // 2, " ".join(read("/proc/loadavg").split()[:3])))
    print("  connect (all ready): %s" % connect_text)
    print("  resident: %.1f KiB/hub (%.1f MiB; %.1f MiB after idle), threads %d (%.2f per hub)" %
          (r["rss_per_hub_kib"], r["rss_kib"] / 1024.0, r["rss_after_idle_kib"] / 1024.0, r["threads"],
           r["threads_per_hub"]))
    print("  idle %.0f s: CPU %.2f%% of a core, %d pings, %.1f us CPU per ping" %
          (idle, r["idle_cpu_pct"], r["pings"], r["cpu_per_ping_us"]))
    print("  sessions ended: %d before the idle stretch, %d while idle, %d at a refresh; %d connected at its end" %
          (r["ended_before_idle"], r["idle_drops"], r["refresh_drops"], r["connected_after"]))
    print("  exit after SIGTERM: %s" % exit_text)
    sys.stdout.flush()


def refresh_case(client, manyhubs, n, period, refreshes):
    hubs = Hubs(manyhubs, ["--hubs", str(n), "--listen", PORT_FILE])
    hubs.wait_line(r"listening (\d+)", 60)
    ports = read(PORT_FILE).split()
    write_config({"General": {"AutoFind": 0, "AutoRefreshLookupPeriod": period},
                  "Settings": {"ManualHubs": ",".join("127.0.0.1:" + p for p in ports)}})
    pid, started = start_client(client)
    hubs.wait_line(r"all ready ([0-9.]+)", 120)
    samples = []
    # Sampled half-way between two refreshes, the first before any refresh.
    first = started + period / 2.0
    for k in range(refreshes + 1):
        time.sleep(max(0.0, first + k * period - time.monotonic()))
        samples.append(status(pid)[0])
    stats = hubs.stats()
    stop_client(pid)
    hubs.stop()
    return samples, int(stats["ended"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--client", required=True)
    parser.add_argument("--manyhubs", required=True)
    parser.add_argument("--hubs", default="100,1000")
    parser.add_argument("--routes", default="manual,reverse")
    parser.add_argument("--idle", type=float, default=60.0)
    parser.add_argument("--refresh-hubs", type=int, default=500)
    parser.add_argument("--refresh-period", type=int, default=10)
    parser.add_argument("--refreshes", type=int, default=6)
    parser.add_argument("--save-log", help="copy the client's log of the mixed case here")
    args = parser.parse_args()
    global SAVE_LOG
    SAVE_LOG = args.save_log

    base = baseline(args.client)
    print("scale_bench: baseline (no hub) %d KiB resident, %d threads; idle stretch %.0f s" %
          (base[0], base[1], args.idle))
    print("%-7s %5s | %9s | %8s %8s | %7s %7s | %8s | %11s | %6s" %
          ("route", "hubs", "connect s", "KiB/hub", "RSS MiB", "threads", "per hub", "idle CPU", "ping gap s",
           "exit s"))
    sys.stdout.flush()
    for n in [int(x) for x in args.hubs.split(",")]:
        for mode in args.routes.split(","):
            if mode == "mixed":
                print_mixed(mixed_case(args.client, args.manyhubs, n, args.idle, base), args.idle)
                continue
            r = run_case(args.client, args.manyhubs, mode, n, args.idle, base)
            exit_text = "%6.2f" % r["exit_s"] if r["exit_s"] is not None else " >60 s"
            connect_text = ("%9.2f" % r["connect_s"] if r["connect_s"] is not None else
                            "%4d/%d" % (r["partial"], n) + " in %.0f s" % CONNECT_BOUND)
            print("%-7s %5d | %9s | %8.1f %8.1f | %7d %7.2f | %7.2f%% | %5.2f-%5.2f | %s%s" %
                  (mode, n, connect_text, r["rss_per_hub_kib"], r["rss_kib"] / 1024.0, r["threads"],
                   r["threads_per_hub"], r["idle_cpu_pct"], r["ping_gap_min_s"], r["ping_gap_max_s"], exit_text,
                   "" if r["ended"] == 0 else "  (%d hubs lost during the idle stretch)" % r["ended"]))
            sys.stdout.flush()
    if args.refreshes > 0:
        samples, ended = refresh_case(args.client, args.manyhubs, args.refresh_hubs, args.refresh_period,
                                      args.refreshes)
        steps = [b - a for a, b in zip(samples, samples[1:])]
        print("refresh: %d manual hubs, every %d s: resident KiB %s; growth per refresh %s KiB%s" %
              (args.refresh_hubs, args.refresh_period, " ".join(str(s) for s in samples),
               " ".join("%+d" % s for s in steps), "" if ended == 0 else " (%d hubs lost)" % ended))


if __name__ == "__main__":
    main()
