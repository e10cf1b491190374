"""Coralwing helper: a read-only manifest of one ZIP archive from its central directory. Nothing is decompressed."""
import os
import sys
import zipfile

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
from cw_helper import (EXECUTABLE, extension, fail, is_encrypted, is_symlink, readable, start, succeed, working_folder,
                       zip_source)

start("zip_inspect")
MAX_SCAN = 50000
DETAIL_CAP = 500
METHODS = {0: "store", 8: "deflate", 9: "deflate64", 12: "bzip2", 14: "lzma", 99: "aes"}


def looks_like_traversal(name):
    name = name.replace("\\", "/")
    if name.startswith("/") or (len(name) >= 2 and name[0].isalpha() and name[1] == ":"):
        return True
    return ".." in name.split("/")


def ratio(uncompressed, compressed):
    return uncompressed / compressed if compressed else 0


def main():
    if len(sys.argv) != 2:
        fail(2, "zip_inspect expects exactly one internal argument: input path")
    path, size = zip_source(sys.argv[1], "Archive is larger than the 1 GB inspection cap")
    warnings = []
    try:
        with zipfile.ZipFile(readable(path)) as archive:
            comment = archive.comment.decode("utf-8", errors="replace")
            infos = archive.infolist()
    except zipfile.BadZipFile as exc:
        fail(6, "Corrupt or unreadable ZIP central directory: " + str(exc), path=str(path))
    except Exception as exc:
        fail(6, "Could not read ZIP: " + str(exc), path=str(path))

    files = dirs = encrypted = backslashes = 0
    total_u = total_c = 0
    max_ratio = 0.0
    histogram, top, depth = {}, set(), 0
    traversal, symlinks, executables, backslash_names, entries = [], [], [], [], []
    count = 0
    for info in infos:
        if count >= MAX_SCAN:
            warnings.append("Stopped scanning at 50000 entries.")
            break
        count += 1
        raw = info.filename
        if "\\" in raw:
            backslashes += 1
            if len(backslash_names) < 20:
                backslash_names.append(raw)
        name = raw.replace("\\", "/")
        is_dir = name.endswith("/")
        if is_dir:
            dirs += 1
        else:
            files += 1
            total_u += info.file_size
            total_c += info.compress_size
            ext = extension(name)
            if ext:
                histogram[ext] = histogram.get(ext, 0) + 1
            if ext in EXECUTABLE and len(executables) < 100:
                executables.append(raw)
            max_ratio = max(max_ratio, ratio(info.file_size, info.compress_size))
        if is_encrypted(info):
            encrypted += 1
        if is_symlink(info) and len(symlinks) < 100:
            symlinks.append(raw)
        if looks_like_traversal(name) and len(traversal) < 100:
            traversal.append(raw)
        trimmed = name.strip("/")
        if trimmed:
            top.add(trimmed.split("/")[0])
            depth = max(depth, len(trimmed.split("/")))
        if len(entries) < DETAIL_CAP:
            year, month, day, hour, minute, second = info.date_time
            entries.append({
                "name": raw,
                "is_dir": is_dir,
                "size_bytes": info.file_size,
                "compressed_bytes": info.compress_size,
                "method": METHODS.get(info.compress_type, str(info.compress_type)),
                "encrypted": is_encrypted(info),
                "modified": "" if year < 1980 else "%04d-%02d-%02d %02d:%02d:%02d" % (
                    year, month, day, hour, minute, second),
            })
    overall = ratio(total_u, total_c)
    high = overall >= 200 or max_ratio >= 1000
    raised = (("encrypted_entries", encrypted), ("path_traversal_suspects", traversal), ("symlink_entries", symlinks),
              ("executable_entries", executables), ("high_compression_ratio", high),
              ("backslash_path_separators", backslashes))
    flags = [flag for flag, found in raised if found]
    if backslashes:
        warnings.append("%d %s use \\ as the path separator (typical of Windows PowerShell 5.1 Compress-Archive). "
                        "Non-Windows tools treat it as part of the file name, so the folder structure is lost there. "
                        "For a portable archive, build it with Python zipfile or with [System.IO.Compression.ZipFile] "
                        "/ ZipArchive.CreateEntry using names that contain / separators."
                        % (backslashes, "entry" if backslashes == 1 else "entries"))
    top_sorted = sorted(top)
    succeed({
        "input_path": str(path),
        "cwd": working_folder(),
        "file_size_bytes": size,
        "comment": comment,
        "entry_count": count,
        "file_count": files,
        "dir_count": dirs,
        "total_uncompressed_bytes": total_u,
        "total_compressed_bytes": total_c,
        "overall_compression_ratio": round(overall, 2),
        "max_entry_compression_ratio": round(max_ratio, 2),
        "top_level_entries": top_sorted[:100],
        "single_root_folder": len(top_sorted) == 1,
        "max_path_depth": depth,
        "extension_histogram": [{"ext": e, "count": c} for e, c in
                                sorted(histogram.items(), key=lambda item: (-item[1], item[0]))[:20]],
        "encrypted_entry_count": encrypted,
        "has_encrypted_entries": encrypted > 0,
        "path_traversal_suspects": traversal,
        "symlink_entries": symlinks,
        "executable_entries": executables,
        "backslash_separator_entry_count": backslashes,
        "backslash_separator_entries": backslash_names,
        "high_compression_ratio": high,
        "safety_flags": flags,
        "entries": entries,
        "entries_truncated": count > len(entries),
        "entry_detail_cap": DETAIL_CAP,
        "note": "Read-only manifest. No entry was decompressed or written to disk. Before extracting, heed "
                "safety_flags: encrypted/symlink/traversal/executable entries and high compression ratios all warrant "
                "caution.",
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
