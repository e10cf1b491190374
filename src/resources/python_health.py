"""Coralwing helper: which Python interpreter the program runs. Any arguments are ignored."""
import json
import os
import platform
import sys

print(json.dumps({
    "ok": True,
    "helper": "python_health",
    "python_version": sys.version.split()[0],
    "python_executable": sys.executable,
    "cwd": os.getcwd(),
    "platform": platform.platform(),
}, indent=2, ensure_ascii=True))
