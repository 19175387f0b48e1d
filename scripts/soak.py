#!/usr/bin/env python3
"""A long run of the real program on the controller simulator, to watch its memory.

  scripts/soak.py [--build DIR] [--engine 3|0] [--minutes M] [--period-ms P]
                  [--sample-s S] [--values N] [--keep DIR] [--wrap "heaptrack -o FILE"]

A project of one page whose N controller variables (13 by default) are copied into
containers and written back to other controller variables on every redraw is served
by tests/sim/corvalink_sim.py; every cycle the simulator gets new values for all of
them, and a web client polls the program's own
web server once a second (GetSrvInfo, readVal, and the same variables by OrderValues
and ReadFile). The program runs offscreen with the
given HTTP engine (mfc_http_en: 3 the library engine, the default; 0 the own engine).

Every S seconds one line: minutes run, resident memory (kB), open files, threads, CPU
percent since the last sample, and the cycles the simulator answered. At the end, the
growth of resident memory per minute over the second half of the run (the first half
holds caches filling up), by a least-squares line. A shorter cycle runs more requests
per minute, so it shows a leak per request sooner. --wrap starts the program under a
tool (heaptrack, valgrind); the samples are then of the program itself, and it is
ended with SIGTERM as before.

Build lumaview and teqwrite first: ./scripts/build.sh build -- lumaview teqwrite
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def get(url, timeout=5):
    try:
        with urllib.request.urlopen(url, timeout=timeout) as reply:
            return reply.read()
    except Exception:  # a failed poll is counted, not fatal
        return None


def status_of(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            name, _, value = line.partition(":")
            fields[name] = value.strip()
    return fields


def cpu_ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        parts = f.read().rsplit(")", 1)[1].split()
    return int(parts[11]) + int(parts[12])  # utime + stime


def program_pid(root, path, seconds=60):
    """The process below root that runs path (a tool may start it as its child)."""
    real = os.path.realpath(path)
    for _ in range(seconds * 10):
        todo = [root]
        while todo:
            pid = todo.pop()
            try:
                if os.path.realpath(f"/proc/{pid}/exe") == real:
                    return pid
                with open(f"/proc/{pid}/task/{pid}/children") as f:
                    todo += [int(c) for c in f.read().split()]
            except OSError:
                pass
        time.sleep(0.1)
    sys.exit("the program did not start under the tool")


def slope_per_minute(samples):
    """Least-squares growth of (minutes, kB) points, kB per minute."""
    n = len(samples)
    if n < 2:
        return 0.0
    mx = sum(m for m, _ in samples) / n
    my = sum(k for _, k in samples) / n
    sxx = sum((m - mx) ** 2 for m, _ in samples)
    sxy = sum((m - mx) * (k - my) for m, k in samples)
    return sxy / sxx if sxx > 0 else 0.0


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--engine", type=int, default=3)
    p.add_argument("--minutes", type=float, default=60)
    p.add_argument("--period-ms", type=int, default=1000)
    p.add_argument("--sample-s", type=float, default=60)
    p.add_argument("--values", type=int, default=13)
    p.add_argument("--keep", help="folder for the project and the log (default: a temporary one)")
    p.add_argument("--wrap", default="", help="a command line the program is started under")
    args = p.parse_args()

    lumaview = os.path.join(args.build, "src/app/lumaview")
    teqwrite = os.path.join(args.build, "tools/teqwrite/teqwrite")
    for tool in (lumaview, teqwrite):
        if not os.access(tool, os.X_OK):
            sys.exit(f"{tool} is missing: build it first")
    app = args.keep or tempfile.mkdtemp(prefix="lv-soak-")
    os.makedirs(app, exist_ok=True)
    names = [f"V{i}" for i in range(args.values)]

    with open(os.path.join(app, "vars.txt"), "w") as f:
        f.writelines(f"{n}=0\nCopy{n}=0\n" for n in names)
    page = ["version 105", "dimension 1024 768", "background #E8ECF0", "painter EventP 40 40 300 200"]
    page += [f"  action REPAINT 2 CO:shown{i} PPO:{n}" for i, n in enumerate(names)]
    # Each value read goes back to the controller in another variable: a write a cycle.
    page += [f"  action REPAINT 2 PPO:Copy{n} PPO:{n}" for n in names]
    page += ["end", ""]
    with open(os.path.join(app, "Plant0.txt"), "w") as f:
        f.write("\n".join(page))
    subprocess.run([teqwrite, os.path.join(app, "Plant0.txt"), os.path.join(app, "Plant0.teq")], check=True)
    with open(os.path.join(app, "Start.html"), "w") as f:
        f.write('<html><body>\n<applet code="pravon5.class" width="1024" height="768">\n'
                '<param name="ProjectName" value="Plant">\n'
                f'<param name="Period" value="{args.period_ms}">\n'
                '<param name="MainTEQName" value="Plant0.teq">\n</applet></body></html>\n')

    port_file = os.path.join(app, "sim.port")
    sim = subprocess.Popen([sys.executable, os.path.join(ROOT, "tests/sim/corvalink_sim.py"), port_file,
                            "--vars", os.path.join(app, "vars.txt"), "--pages", app],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    pid = None
    try:
        for _ in range(100):
            if os.path.exists(port_file) and open(port_file).read().strip():
                break
            time.sleep(0.1)
        sim_port = int(open(port_file).read().strip())
        web_port = free_port()
        with open(os.path.join(app, "LumaviewTor.xml"), "w") as f:
            f.write('<?xml version="1.0" encoding="UTF-8" standalone="yes" ?>\r\n<Lumvu>\r\n'
                    "  <version>148</version>\r\n"
                    f"  <start_page>http://127.0.0.1:{sim_port}/Start.html</start_page>\r\n"
                    "  <config_page></config_page>\r\n"
                    f"  <mfc_http_en>{args.engine}</mfc_http_en>\r\n"
                    f"  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>{web_port}</http_port>\r\n"
                    "  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n</Lumvu>\r\n")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        program = subprocess.Popen(args.wrap.split() + [lumaview, "-appDir", app], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        pid = program_pid(program.pid, lumaview) if args.wrap else program.pid
        stop = threading.Event()
        control = f"http://127.0.0.1:{sim_port}/_sim/"

        def change_values():
            tick = 0
            while not stop.wait(args.period_ms / 1000.0):
                tick += 1
                for i, n in enumerate(names):
                    get(f"{control}set?{n}={tick * (i + 1) % 100000}")

        def poll_web():
            order = "+".join(["W1", "dummy", "1000"] + names)
            while not stop.wait(1.0):
                get(f"http://127.0.0.1:{web_port}/cgi-bin/GetSrvInfo.exe")
                get(f"http://127.0.0.1:{web_port}/cgi-bin/readVal.exe?LV_DisableTouch")
                get(f"http://127.0.0.1:{web_port}/cgi-bin/OrderValues.exe?{order}")
                get(f"http://127.0.0.1:{web_port}/cgi-bin/ReadFile.exe?W1")

        workers = [threading.Thread(target=change_values, daemon=True), threading.Thread(target=poll_web, daemon=True)]
        for w in workers:
            w.start()
        # Let the page load and its values start coming.
        time.sleep(10)
        start = time.monotonic()
        ticks = cpu_ticks(pid)
        hz = os.sysconf("SC_CLK_TCK")
        samples = []
        print(f"engine {args.engine}, cycle {args.period_ms} ms, {args.values} values, folder {app}", flush=True)
        print("minutes\trss_kB\tfiles\tthreads\tcpu_%\treads", flush=True)
        last = start
        while True:
            time.sleep(args.sample_s)
            if program.poll() is not None:
                print(f"the program ended with {program.returncode}", flush=True)
                return 1
            now = time.monotonic()
            st = status_of(pid)
            rss = int(st["VmRSS"].split()[0])
            files = len(os.listdir(f"/proc/{pid}/fd"))
            t = cpu_ticks(pid)
            cpu = 100.0 * (t - ticks) / hz / (now - last)
            ticks, last = t, now
            reads = (get(f"{control}requests") or b"").count(b"ReadFile")
            get(f"{control}clear")  # the simulator's own record would grow for hours
            minutes = (now - start) / 60
            samples.append((minutes, rss))
            print(f"{minutes:.1f}\t{rss}\t{files}\t{st['Threads']}\t{cpu:.1f}\t{reads}", flush=True)
            if minutes >= args.minutes:
                break
        half = [s for s in samples if s[0] >= args.minutes / 2]
        print(f"growth over the second half: {slope_per_minute(half):.1f} kB/min "
              f"(whole run: {slope_per_minute(samples):.1f} kB/min; rss {samples[0][1]} -> {samples[-1][1]} kB)",
              flush=True)
        return 0
    finally:
        if program is not None and program.poll() is None:
            os.kill(pid or program.pid, signal.SIGTERM)
            try:
                program.wait(300 if args.wrap else 30)
            except subprocess.TimeoutExpired:
                program.kill()
        sim.terminate()
        sim.wait()


if __name__ == "__main__":
    sys.exit(main())
