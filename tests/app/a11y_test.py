#!/usr/bin/python3
"""Screen readers read the values: the windows of tests/app/a11y_subject are read through the
real accessibility bridge (AT-SPI), on a private X server (Xvfb) and a private D-Bus session,
as a screen reader reads them. Every value label must give its text as its name, keep its
caption as its description (and, where the caption labels it, as a labelled-by relation), and
no caption may stand in for a value; hidden panels are not shown to the reader.

usage: a11y_test.py SUBJECT_PROGRAM
"""
import ctypes
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


def start_session(tmp):
    """Xvfb, a session bus and the accessibility bus; returns (processes, environment)."""
    procs = []
    env = dict(os.environ)
    for k in ("AT_SPI_BUS_ADDRESS", "DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env["XDG_RUNTIME_DIR"] = tmp
    r, w = os.pipe()
    procs.append(subprocess.Popen(["Xvfb", "-displayfd", str(w), "-nolisten", "tcp",
                                   "-screen", "0", "1280x1024x24"], pass_fds=[w],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    os.close(w)
    display = b""
    while not display.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], 10)
        if not ready:
            raise RuntimeError("Xvfb gave no display")
        chunk = os.read(r, 16)
        if not chunk:
            raise RuntimeError("Xvfb ended")
        display += chunk
    os.close(r)
    env["DISPLAY"] = ":" + display.decode().strip()
    r, w = os.pipe()
    procs.append(subprocess.Popen(["dbus-daemon", "--session", "--nofork",
                                   "--print-address=%d" % w], pass_fds=[w], env=env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
    os.close(w)
    address = b""
    while not address.endswith(b"\n"):
        ready, _, _ = select.select([r], [], [], 10)
        if not ready:
            raise RuntimeError("dbus-daemon gave no address")
        address += os.read(r, 256)
    os.close(r)
    env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
    procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately",
                                   "--a11y=1"], env=env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL))
    deadline = time.time() + 10
    while time.time() < deadline:
        owner = subprocess.run(["dbus-send", "--session", "--print-reply",
                                "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.NameHasOwner", "string:org.a11y.Bus"],
                               env=env, capture_output=True, text=True)
        if "boolean true" in owner.stdout:
            return procs, env
        time.sleep(0.05)
    raise RuntimeError("the accessibility bus did not start")


def read_line(proc, timeout=20):
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        raise RuntimeError("the subject printed nothing")
    line = proc.stdout.readline()
    if not line:
        raise RuntimeError("the subject ended")
    return json.loads(line)


class Reader:
    """What a screen reader learns of the subject: every accessible object that is showing."""

    def __init__(self, pyatspi):
        self.pyatspi = pyatspi

    def application(self, name, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            desktop = self.pyatspi.Registry.getDesktop(0)
            for i in range(desktop.childCount):
                app = desktop.getChildAtIndex(i)
                if app is not None and app.name == name:
                    return app
            time.sleep(0.1)
        raise RuntimeError("the subject never registered with the accessibility bus")

    def showing(self, root):
        out = []
        stack = [root]
        while stack:
            acc = stack.pop()
            if acc is None:
                continue
            states = acc.getState()
            if acc is not root and not states.contains(self.pyatspi.STATE_SHOWING):
                continue  # a hidden panel and everything in it
            out.append(acc)
            for i in range(acc.childCount):
                stack.append(acc.getChildAtIndex(i))
        return out

    def labelled_by(self, acc):
        names = []
        for rel in acc.getRelationSet():
            if rel.getRelationType() == self.pyatspi.RELATION_LABELLED_BY:
                names += [rel.getTarget(i).name for i in range(rel.getNTargets())]
        return names


def check(reader, app, state, failures):
    objects = reader.showing(app)
    labels = [a for a in objects if a.getRoleName() == "label"]
    for name, (caption, text) in state["values"].items():
        if not text:
            failures.append("%s: the subject left %s empty" % (state["state"], name))
            continue
        found = [a for a in labels if a.name == text]
        if len(found) != 1:
            failures.append("%s: %s (%r) is read %d times as its value"
                            % (state["state"], name, text, len(found)))
            continue
        acc = found[0]
        related = reader.labelled_by(acc)
        if acc.description != caption and caption not in related:
            failures.append("%s: %s (%r) lost its caption %r (description %r, labelled by %r)"
                            % (state["state"], name, text, caption, acc.description, related))
    # A caption is read once, as the caption: never as the name of a value.
    captions = {c for c, _ in state["values"].values()}
    for caption in captions:
        n = len([a for a in labels if a.name == caption])
        if n > 1:
            failures.append("%s: %r is read %d times" % (state["state"], caption, n))
    hidden = [a.name for a in objects if a.name and a.name.startswith("Inactive. Press")]
    if state["state"] == "status" and hidden:
        failures.append("status: the idle panel is shown to the reader while active")


def children():
    me = str(os.getpid())
    out = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if fields[1] == me:
            out.append(int(pid))
    return out


def end_orphans():
    """Ends and reaps what the session's processes left behind (they are our children now)."""
    deadline = time.time() + 5
    while True:
        try:
            while os.waitpid(-1, os.WNOHANG)[0] > 0:
                pass
        except ChildProcessError:
            return
        left = children()
        if not left:
            return
        for pid in left:
            os.kill(pid, 15 if time.time() < deadline else 9)
        time.sleep(0.05)


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    for tool in ("Xvfb", "dbus-daemon", "dbus-send"):
        if not shutil.which(tool):
            print("skipped: %s is not installed" % tool)
            return SKIP
    if not os.path.exists("/usr/libexec/at-spi-bus-launcher"):
        print("skipped: at-spi2-core is not installed")
        return SKIP
    # The buses' own helpers (the accessibility bus, its registry) become this script's
    # children when their parents end, so that they are reaped and ended here.
    PR_SET_CHILD_SUBREAPER = 36
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    tmp = tempfile.mkdtemp(prefix="vt-a11y.")
    os.chmod(tmp, 0o700)
    procs = []
    subject = None
    try:
        procs, env = start_session(tmp)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR")})
        import pyatspi  # after the session exists: it connects to that session's bus
        env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
                    "XDG_CONFIG_HOME": tmp, "XDG_DATA_HOME": tmp})
        subject = subprocess.Popen([sys.argv[1]], env=env, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, text=True)
        reader = Reader(pyatspi)
        failures = []
        status = read_line(subject)
        app = reader.application("vt-a11y-subject")
        check(reader, app, status, failures)
        subject.stdin.write("files\n")
        subject.stdin.flush()
        files = read_line(subject)
        check(reader, app, files, failures)
        # The status view stands hidden behind the file manager: none of its values is read.
        shown = {a.name for a in reader.showing(app)}
        for name in ("Label28", "Label29", "Label36", "Label30", "Label31", "Label32"):
            if status["values"][name][1] in shown:
                failures.append("files: the hidden status value %s is read" % name)
        for f in failures:
            print("FAIL: " + f)
        print("%d values read, %d failures" % (len(status["values"]) + len(files["values"]),
                                                 len(failures)))
        return 1 if failures else 0
    finally:
        if subject is not None:
            subject.kill()
            subject.wait()
        for p in reversed(procs):
            p.terminate()
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        end_orphans()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
