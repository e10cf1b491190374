#!/usr/bin/env python3
"""Sorts ThreadSanitizer reports by whose code they involve.

Usage: tsan_triage.py REPORT_FILE...

A data race counts as ours when code of ours (a source file under src/ or tests/, past
the interceptor and inlined standard-library frames) makes either access. A race whose
accesses are both made inside third-party code counts as "called from ours" when our
frames call into it (the GUI thread's stack always passes through them) and as
third-party otherwise: wx, GLib, GTK, Pango and fontconfig are built without
ThreadSanitizer, so the synchronisation inside them is invisible and those reports are
noise. Other reports (lock order, mutex misuse) count as ours when any of their stacks
has a frame of ours. Prints
the counts and every report of ours; exits 1 when there is one.
"""
import re
import sys

# A frame's source location, as printed for code built in build*/ of this tree.
LOCATION = re.compile(r"\s(\S+):\d+(?::\d+)?(?:\s|$)")
HEADER = re.compile(r"^WARNING: ThreadSanitizer: (.+?)(?: \(pid=\d+\))?$")
ACCESS = re.compile(r"^  (?:Previous )?(?:[Aa]tomic )?(?:[Rr]ead|[Ww]rite)\b")


def stacks(lines):
    """Splits a report's lines into its stacks: (title, [frames])."""
    out, title, frames = [], None, []
    for line in lines:
        if re.match(r"^  \S", line):
            if title is not None:
                out.append((title, frames))
            title, frames = line.strip(), []
        elif re.match(r"^\s+#\d+ ", line) and title is not None:
            frames.append(line.strip())
    if title is not None:
        out.append((title, frames))
    return out


def is_ours(frame):
    m = LOCATION.search(frame)
    if not m:
        return False
    path = m.group(1)
    if path.startswith("/usr/") or "libsanitizer" in path:
        return False
    return re.match(r"^(?:\.\./|.*/)(?:src|tests)/", path) is not None


def has_ours(frames):
    return any(is_ours(f) for f in frames)


def accessed_by_ours(frames):
    """True when the code making the access is ours: the first frame that is neither the
    sanitizer's interceptor nor an inlined standard-library template."""
    for frame in frames:
        m = LOCATION.search(frame)
        path = m.group(1) if m else ""
        if "libsanitizer" in path or path.startswith("/usr/include/"):
            continue
        return is_ours(frame)
    return False


def reports(path):
    text = open(path, errors="replace").read()
    for block in text.split("==================\n"):
        lines = block.splitlines()
        if lines and HEADER.match(lines[0]):
            yield HEADER.match(lines[0]).group(1), lines, block


def main(paths):
    counts = {"ours": 0, "called from ours": 0, "third-party": 0}
    kinds = {}
    ours = []
    for path in paths:
        for kind, lines, block in reports(path):
            kinds[kind] = kinds.get(kind, 0) + 1
            parts = stacks(lines[1:])
            if kind.startswith("data race"):
                accesses = [frames for title, frames in parts if ACCESS.match("  " + title)][:2]
                sides = [accessed_by_ours(f) for f in accesses]
                if any(sides):
                    verdict = "ours"
                elif any(has_ours(f) for f in accesses):
                    verdict = "called from ours"
                else:
                    verdict = "third-party"
            else:
                verdict = "ours" if any(has_ours(frames) for _, frames in parts) else "third-party"
            counts[verdict] += 1
            if verdict == "ours":
                ours.append(block)
    for kind, n in sorted(kinds.items()):
        print(f"{n:6d}  {kind}")
    print("reports: " + ", ".join(f"{k} {v}" for k, v in counts.items()))
    for block in ours:
        print("==================\n" + block)
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
