"""Coralwing helper: extracts one ZIP archive into a new folder below the Extracted folder.

Pass 1 audits the central directory and refuses the whole archive before anything is written; pass 2
streams each entry with hard byte caps, so an archive that lies about its sizes cannot fill the disk."""
import os
import re
import sys
import zipfile
from pathlib import Path

# Started with -P, so the helpers' folder is not on sys.path: a file there would supply the
# modules the standard library and the packages import only if present. The shared module,
# checked by the program beside this script, loads from its own file and under its name alone.
def _load_cw_helper():
    import importlib.util
    spec = importlib.util.spec_from_file_location(
        "cw_helper", os.path.join(os.path.dirname(os.path.abspath(__file__)), "cw_helper.py"))
    sys.modules["cw_helper"] = module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)


_load_cw_helper()
from cw_helper import (EXECUTABLE, FOLDER_FLAGS, NEW_FILE_FLAGS, extension, fail as helper_fail, is_encrypted,
                       is_symlink, open_output_folder, readable, start, succeed, zip_source)

start("zip_extract")
MAX_ENTRIES = 20000
TOTAL_CAP = 2147483648
RATIO_CAP = 1000
CHUNK = 1048576
IMAGES = (".png", ".jpg", ".jpeg", ".gif", ".bmp", ".webp")
SOURCE = None


def fail(code, error, **extra):
    """Every failure after the source checks names the source as "path"."""
    helper_fail(code, error, **dict({"path": str(SOURCE)}, **extra))


def entry_parts(name):
    """The path components an entry is written to below the destination, and None or the
    reason the whole archive is refused for it."""
    name = name.replace("\\", "/")
    # A rooted or drive name is refused rather than re-rooted below the destination.
    if name.startswith("/") or re.match(r"[A-Za-z]:", name):
        return None, "path escapes extraction root"
    parts = [p for p in name.split("/") if p not in ("", ".")]
    if ".." in parts or any("\x00" in p for p in parts):
        return None, "path escapes extraction root"
    return parts, None


def new_destination(lane, stem):
    """Creates the archive's own folder in the Extracted folder open as lane: the stem, else
    "stem (1)", "stem (2)" and so on, the first name not taken in any form."""
    stem = stem if stem not in ("", ".", "..") else "archive"
    candidate, n = stem, 1
    while True:
        try:
            os.mkdir(candidate, dir_fd=lane)
            return candidate, os.open(candidate, FOLDER_FLAGS, dir_fd=lane)
        except FileExistsError:
            candidate = "%s (%d)" % (stem, n)
            n += 1


def create_entry_file(root_fd, parts):
    """A new file for an entry below the destination open as root_fd, its folders created on
    the way; nothing is followed through a link. A name written before (an entry that occurs
    twice) is replaced."""
    fds = []
    folder = root_fd
    try:
        for part in parts[:-1]:
            try:
                os.mkdir(part, dir_fd=folder)
            except FileExistsError:
                pass
            folder = os.open(part, FOLDER_FLAGS, dir_fd=folder)
            fds.append(folder)
        try:
            return os.open(parts[-1], NEW_FILE_FLAGS, 0o600, dir_fd=folder)
        except FileExistsError:
            os.unlink(parts[-1], dir_fd=folder)
            return os.open(parts[-1], NEW_FILE_FLAGS, 0o600, dir_fd=folder)
    finally:
        for fd in fds:
            os.close(fd)


def main():
    global SOURCE
    if len(sys.argv) != 3:
        helper_fail(2, "zip_extract expects exactly two internal arguments: <input.zip> <extracted_lane_dir>")
    path, _ = zip_source(sys.argv[1], "Archive is larger than the 1 GB extraction cap")
    SOURCE = path
    extracted_lane = Path(sys.argv[2]).absolute()

    try:
        archive = zipfile.ZipFile(readable(path))
    except zipfile.BadZipFile as exc:
        fail(6, "Corrupt or unreadable ZIP: " + str(exc))
    except Exception as exc:
        fail(6, "Could not extract ZIP: " + str(exc))
    with archive:
        infos = archive.infolist()
        if len(infos) > MAX_ENTRIES:
            fail(9, "Archive exceeds the entry-count cap (20000)", entry_count=len(infos))
        refused, encrypted, planned = [], [], []
        declared = 0
        for info in infos:
            if is_symlink(info):
                refused.append({"name": info.filename, "reason": "symlink entry"})
                continue
            if is_encrypted(info):
                encrypted.append(info.filename)
                continue
            if info.is_dir() or info.filename.replace("\\", "/").endswith("/"):
                continue
            parts, unsafe = entry_parts(info.filename)
            if unsafe:
                refused.append({"name": info.filename, "reason": unsafe})
                continue
            declared += info.file_size
            if info.compress_size > 0 and info.file_size / info.compress_size > RATIO_CAP:
                refused.append({"name": info.filename, "reason": "compression ratio %.0fx exceeds cap"
                                % (info.file_size / info.compress_size)})
                continue
            planned.append(info)
        if refused:
            fail(10, "Refused: %d entry(ies) failed security checks. No files were extracted." % len(refused),
                 refused=refused)
        if encrypted:
            fail(11, "Archive contains encrypted entries; zip_extract will not extract encrypted archives. No files "
                     "were extracted.", encrypted_entries=encrypted[:50])
        if declared > TOTAL_CAP:
            fail(12, "Declared uncompressed size exceeds the 2 GB cap. No files were extracted.",
                 declared_total_bytes=declared)

        written_total, extracted, executables = 0, [], []
        root_fd = None
        try:
            lane = open_output_folder(extracted_lane)
            try:
                name, root_fd = new_destination(lane, path.stem)
            finally:
                os.close(lane)
            destination = extracted_lane / name
            for info in planned:
                parts, unsafe = entry_parts(info.filename)
                if unsafe or not parts:
                    fail(13, "Internal: path check failed during extraction. Partial output may exist.")
                target = destination.joinpath(*parts)
                cap = max(2 * info.file_size, 4096)
                written = 0
                fd = create_entry_file(root_fd, parts)
                with os.fdopen(fd, "wb") as out, archive.open(info) as source:
                    while True:
                        chunk = source.read(CHUNK)
                        if not chunk:
                            break
                        written += len(chunk)
                        written_total += len(chunk)
                        if written_total > TOTAL_CAP:
                            fail(14, "Aborted: total extracted bytes exceeded the 2 GB cap (possible zip bomb). "
                                     "Partial output remains in the destination folder.",
                                 destination=str(destination), bytes_written=written_total - len(chunk))
                        if written > cap:
                            fail(15, 'Aborted: entry "%s" produced far more data than its declared size (possible '
                                     'zip bomb). Partial output remains in the destination folder.' % info.filename,
                                 destination=str(destination), entry=info.filename)
                        out.write(chunk)
                extracted.append({"name": info.filename, "bytes": written, "path": str(target)})
                if extension(info.filename) in EXECUTABLE:
                    executables.append(info.filename)
        except SystemExit:
            raise
        except zipfile.BadZipFile as exc:
            fail(6, "Corrupt or unreadable ZIP: " + str(exc))
        except Exception as exc:
            fail(6, "Could not extract ZIP: " + str(exc))
        finally:
            if root_fd is not None:
                os.close(root_fd)

    result = {
        "input_path": str(path),
        "destination": str(destination),
        "extracted_count": len(extracted),
        "total_bytes_written": written_total,
        "executable_entries": executables,
        "note": "Extraction confined to the destination folder. All entry paths were validated against Zip Slip "
                "before writing; symlink, encrypted, and over-ratio entries are rejected. Executable entries (if any) "
                "were extracted but are listed above for your awareness.",
        "extracted": [{"name": e["name"], "bytes": e["bytes"]} for e in extracted[:200]],
        "extracted_truncated": len(extracted) > 200,
    }
    images = [e["path"] for e in extracted if e["name"].lower().endswith(IMAGES)]
    if images:
        result["image_count"] = len(images)
        result["image_files"] = images[:50]
        result["next_step_for_images"] = ("To look at these pictures, call view_image with the image paths (or their "
                                          "folder). view_image attaches them to your vision input; read cannot show "
                                          "images. Max 8 images per view_image call.")
    succeed(result)


if __name__ == "__main__":
    main()
