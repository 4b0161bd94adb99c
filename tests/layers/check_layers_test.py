#!/usr/bin/python3
"""The layer check on a small tree: it names exactly the includes that run up or sideways,
resolves a relative include from the including file's folder, and passes over comments and
build trees.

usage: check_layers_test.py CHECK_LAYERS_SCRIPT
"""
import os
import subprocess
import sys
import tempfile

# (file, include line, expected report or None when the arrow is allowed)
CASES = [
    ("shell/shell.h", '#include "app/form1.h"', "shell -> app (up)"),
    ("outside/forms/host.cpp", '#include "keltcp/keltcp.h"', "outside -> keltcp (up)"),
    ("catalogue/files/list.cpp", '#include "links/links.h"', "catalogue -> links (sideways)"),
    ("links/fuzz_scan.cpp", '#include "../tests/y/fake.h"', "links -> tests (up)"),
    ("newfolder/z.cpp", '#include "outside/result.h"', "newfolder/: C++ sources in a folder"),
    ("names/part.cpp", '#include "publish/cycle/rules.h"', None),
    ("app/form1.cpp", '#  include "shell/shell.h"', None),
    ("app/form1_view.cpp", '#include "form1.h"', None),
    ("tests/x/x_test.cpp", '#include "../y/fake.h"', None),
    ("tests/y/fake.h", '#include "shell/shell.h"', None),
    ("bench/b.cpp", '#include "../tests/y/fake.h"', None),
    ("fuzz/settings_lines.cpp", '#include "app/settings_lines.h"', None),
    ("sync/monitor.cpp", '// #include "app/form1.h"', None),
    ("build/app/moc_x.cpp", '#include "../../shell/shell.h"', None),
    ("build-fuzz/x.cpp", '#include "fuzz/x.h"', None),
]


def main():
    script = sys.argv[1]
    with tempfile.TemporaryDirectory() as root:
        for path, line, _ in CASES:
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "a") as f:
                f.write("// a file\n" + line + "\n")
        run = subprocess.run([sys.executable, script, root], capture_output=True, text=True,
                             timeout=30)
    failures = []
    if run.returncode != 1:
        failures.append(f"exit {run.returncode}, expected 1")
    for path, line, expected in CASES:
        folder = path.split("/")[0]
        said = [l for l in run.stdout.splitlines()
                if l.startswith(f"{path}:2: ") or l.startswith(f"{folder}/: ")]
        if expected is None and said:
            failures.append(f"{path}: {line} reported: {said}")
        if expected is not None and not any(expected in l for l in said):
            failures.append(f"{path}: {line} not reported as {expected!r}")
    for f in failures:
        print(f)
    if failures:
        print("--- the check said:\n" + run.stdout + run.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
