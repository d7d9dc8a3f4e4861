#!/usr/bin/env python3
"""The menus read by OCR: the game runs in a 1280x720 window (under xvfb-run) against the sample
content, a game script opens the main menu, every series and every model's puzzle list and takes
a screenshot of each, and Debian's tesseract must read, from those pictures alone, every series
name (main menu), every model name (its series) and every puzzle name (its model's list).

    menu_ocr_test.py SOURCE_DIR BUILD_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

source_dir, build_dir = sys.argv[1], sys.argv[2]
root = os.path.join(build_dir, "content-root")
models = json.load(open(os.path.join(root, "modeldb.json"), encoding="utf-8"))
cuts = json.load(open(os.path.join(root, "cutdb.json"), encoding="utf-8"))


def pattern(text):
    """An ECMAScript pattern matching `text` literally."""
    return re.sub(r"([\\^$.|?*+()\[\]{}])", r"\\\1", text)


def quoted(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'


def words(text):
    return re.findall(r"[a-z0-9]+", text.lower())


# Each screenshot with the names that must be read on it; a name is read when all its words are
# among the words tesseract found. Cuts that share an id are one puzzle in two versions (the game
# shows the one for its version): one of them must be read.
shots = []
series = models["seriesInfos"]
model_infos = models["modelInfos"]
script = ['wait-label "^' + pattern(series[0]["name"]) + '\\n" 60', "key F1", "wait 1", "screenshot main.png"]
shots.append(("main.png", [[s["name"]] for s in series]))
for s in series:
    in_series = [m for m in model_infos if m.get("seriesId") == s["id"]]
    seen = []
    for m in in_series:
        if m["id"] not in [x["id"] for x in seen]:
            seen.append(m)
    if not seen:
        continue
    model_label = lambda m: quoted("(^|\\n)" + pattern(m["name"]) + "\\n<size=70%>by")
    script += ["grab " + quoted("^" + pattern(s["name"]) + "\\n"), "wait-label " + model_label(seen[0]) + " 30",
               "wait 2", "screenshot series-%s.png" % s["id"]]
    shots.append(("series-%s.png" % s["id"], [[m["name"]] for m in seen]))
    for m in seen:
        names = {}
        for c in cuts["cutInfos"]:
            if c.get("modelId") == m["id"]:
                names.setdefault(c["id"], []).append(c["name"])
        if not names:
            continue
        # Every puzzle of the model is waited for: the cut catalogue fetches its files one at a
        # time, and a loaded machine may still be on the last one.
        script += ["grab " + model_label(m)]
        script += ["wait-label " + quoted("(^|\\n)(" + "|".join(pattern(n) for n in alternatives) + ")\\n") + " 60"
                   for alternatives in names.values()]
        script += ["wait 2", "screenshot model-%s.png" % m["id"], "key Escape", "wait 2"]
        shots.append(("model-%s.png" % m["id"], list(names.values())))
    script += ["key Escape", "wait 2"]

# The pointer goes to the sky before each picture: its ring and highlight would cover a label.
script = [l for line in script for l in (["mouse 1275 4", "wait 0.3", line] if line.startswith("screenshot") else [line])]
work = tempfile.mkdtemp(prefix="menu-ocr-")
with open(os.path.join(work, "menus.gdscript"), "w", encoding="utf-8") as f:
    f.write("\n".join(script) + "\n")
run = subprocess.run(["bash", os.path.join(source_dir, "scripts", "run.sh"), build_dir, "--camera-pose-port", "-1",
                      "--script", os.path.join(work, "menus.gdscript")], cwd=work, capture_output=True, text=True,
                     timeout=540)
if run.returncode != 0:
    print(run.stdout[-4000:], run.stderr[-4000:])
    sys.exit("menu_ocr_test: the game script failed")

failures = 0
for shot, expected in shots:
    # The labels stand on boxes all over the picture: tesseract reads it as sparse text and as a
    # page, and what either reading finds counts (each misses a word now and then at a box's edge).
    found = set()
    for mode in ("11", "3"):
        ocr = subprocess.run(["tesseract", os.path.join(work, shot), "-", "--psm", mode], capture_output=True,
                             text=True).stdout
        found |= set(words(ocr))
    for alternatives in expected:
        if not any(set(words(name)) <= found for name in alternatives):
            failures += 1
            print("%s: tesseract did not read %s; it read: %s" % (shot, " or ".join(map(repr, alternatives)),
                                                                   " ".join(sorted(found))))
names = sum(len(e) for _, e in shots)
print("menu_ocr_test: %d of %d names read from %d screenshots%s" %
      (names - failures, names, len(shots), " (kept in %s)" % work if failures else ""))
if not failures:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(1 if failures else 0)
