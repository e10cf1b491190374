"""Coralwing helper: a Markdown report of one .csv or .tsv file, written to the Documents folder."""
import csv
import io
import errno
import json
import os
import re
import sys
from pathlib import Path

HELPER = "csv_report"
SIZE_CAP = 10485760
MAX_ROWS = 100000


def emit(obj, code=0):
    sys.stdout.write(json.dumps(obj, indent=2, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    sys.exit(code)


def fail(code, error, **extra):
    obj = {"ok": False, "helper": HELPER, "error": error}
    obj.update(extra)
    emit(obj, code)


def source_path(arg):
    path = Path(arg)
    if not path.is_absolute():
        path = Path(os.getcwd()).absolute() / path
    return path.resolve()


def safe_name(stem, fallback):
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", stem).strip("._-")
    return name or fallback


def open_output_folder(folder):
    """Creates the output folder (and its parents) when missing and opens it, refusing a folder
    that is a link: every write of the helper then goes through this descriptor."""
    os.makedirs(str(folder.parent), exist_ok=True)
    parent_fd = os.open(str(folder.parent), os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
    try:
        try:
            os.mkdir(folder.name, dir_fd=parent_fd)
        except FileExistsError:
            pass
        return os.open(folder.name, os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC, dir_fd=parent_fd)
    except OSError as exc:
        if exc.errno in (errno.ELOOP, errno.ENOTDIR):
            raise OSError(exc.errno, "The output folder is a link or not a folder; nothing was written",
                          str(folder))
        raise
    finally:
        os.close(parent_fd)


def create_output_file(folder, name, binary=False):
    """Creates the one output file in the output folder: under name, else the first free
    stem_N name (N from 2 to 999), else stem_latest, which is replaced. Never through a link:
    an output folder that is a link is refused, and a name taken in any form (a dangling link
    included) is never opened. Returns the path and the open file."""
    stem, suffix = Path(name).stem, Path(name).suffix
    lane = open_output_folder(folder)
    flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC
    try:
        for candidate in [name] + ["%s_%d%s" % (stem, n, suffix) for n in range(2, 1000)]:
            try:
                fd = os.open(candidate, flags, 0o666, dir_fd=lane)
                break
            except FileExistsError:
                pass
        else:
            candidate = "%s_latest%s" % (stem, suffix)
            try:
                os.unlink(candidate, dir_fd=lane)
            except FileNotFoundError:
                pass
            fd = os.open(candidate, flags, 0o666, dir_fd=lane)
    finally:
        os.close(lane)
    handle = os.fdopen(fd, "wb") if binary else os.fdopen(fd, "w", encoding="utf-8", newline="\n")
    return folder / candidate, handle


def decode_text(path):
    data = path.read_bytes()
    for encoding in ("utf-8-sig", "utf-8", "cp1252"):
        try:
            return data.decode(encoding), encoding, len(data)
        except UnicodeDecodeError:
            pass
    return data.decode("utf-8", errors="replace"), "utf-8-replace", len(data)


def pick_delimiter(text, suffix, warnings):
    delimiter = "\t" if suffix == ".tsv" else ","
    dialect = "default-tsv" if suffix == ".tsv" else "default-csv"
    try:
        sniffed = csv.Sniffer().sniff(text[:65536], delimiters=",\t;|")
        delimiter = sniffed.delimiter
        dialect = "sniffed"
    except csv.Error:
        warnings.append("Could not confidently sniff delimiter; used extension/default delimiter.")
    return delimiter, dialect


def md_cell(value):
    text = str(value).replace("\r", " ").replace("\n", " ").replace("|", "\\|")
    return text[:77] + "..." if len(text) > 80 else text


def md_table(headers, rows):
    lines = ["| " + " | ".join(md_cell(h) for h in headers) + " |",
             "| " + " | ".join("---" for _ in headers) + " |"]
    for row in rows:
        lines.append("| " + " | ".join(md_cell(c) for c in row) + " |")
    return lines


def as_number(text):
    try:
        return float(text.replace(",", ""))
    except ValueError:
        return None


def main():
    if len(sys.argv) != 3:
        fail(2, "csv_report expects exactly two internal arguments: input path and fixed output directory")
    path = source_path(sys.argv[1])
    if path.suffix.lower() not in (".csv", ".tsv"):
        fail(4, "Only .csv and .tsv files are supported by csv_report", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "File is larger than the first-phase 10 MB safety cap", path=str(path), file_size_bytes=size)

    text, encoding, size = decode_text(path)
    warnings = []
    delimiter, dialect = pick_delimiter(text, path.suffix.lower(), warnings)
    records = []
    try:
        for record in csv.reader(io.StringIO(text, newline=None), delimiter=delimiter):
            if len(records) >= MAX_ROWS:
                warnings.append("Stopped scanning at 100000 rows.")
                break
            records.append(record)
    except csv.Error as exc:
        fail(6, "CSV parse failed: " + str(exc), path=str(path))

    width = max((len(r) for r in records), default=0)
    if any(len(r) != width for r in records[:200]):
        warnings.append("Some sampled rows have inconsistent column counts.")
    header = records[0] if records else []
    data = records[1:]
    names = []
    for i in range(width):
        cell = header[i].strip() if i < len(header) else ""
        names.append(cell or "column_%d" % (i + 1))

    column_rows = []
    numeric = []
    for i, name in enumerate(names):
        filled = missing = 0
        values = []
        for row in data:
            cell = row[i].strip() if i < len(row) else ""
            if not cell:
                missing += 1
                continue
            filled += 1
            number = as_number(cell)
            if number is not None:
                values.append(number)
        column_rows.append([i + 1, name, filled, missing])
        if values and len(values) >= 0.80 * max(filled, 1):
            numeric.append({
                "column": name,
                "count": len(values),
                "sum": round(sum(values), 6),
                "min": round(min(values), 6),
                "max": round(max(values), 6),
                "average": round(sum(values) / len(values), 6),
            })

    documents = Path(sys.argv[2]).absolute()
    documents.mkdir(parents=True, exist_ok=True)
    output, handle = create_output_file(documents, safe_name(path.stem, "csv_report") + "_report.md")

    lines = ["# CSV Report: " + path.name, "",
             "Generated by Coralwing controlled Python backend (`csv_report`).", "",
             "## Summary", ""]
    lines += md_table(["Metric", "Value"], [
        ["Input file", str(path)], ["Output report", str(output)], ["Encoding", encoding],
        ["Delimiter", "\\t" if delimiter == "\t" else delimiter], ["Dialect", dialect],
        ["File size", "%d bytes" % size], ["Rows scanned", len(records)], ["Data rows", len(data)],
        ["Columns", width]])
    lines += ["", "## Columns", ""]
    lines += md_table(["#", "Column", "Non-empty", "Missing/blank"], column_rows)
    lines.append("")
    if numeric:
        lines += ["## Numeric Summary", ""]
        lines += md_table(["Column", "Count", "Sum", "Min", "Max", "Average"],
                          [[n["column"], n["count"], n["sum"], n["min"], n["max"], n["average"]] for n in numeric])
        lines.append("")
    lines += ["## Sample Rows", ""]
    if data:
        lines += md_table(names, [row + [""] * (width - len(row)) for row in data[:10]])
    else:
        lines.append("_No data rows found._")
    lines += ["", "## Warnings", ""]
    lines += ["- " + w for w in warnings] or ["- None"]
    lines.append("")
    with handle:
        handle.write("\n".join(lines))

    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "output_path": str(output),
        "output_filename": output.name,
        "cwd": str(Path(os.getcwd()).absolute()),
        "documents_dir": str(documents),
        "file_size_bytes": size,
        "encoding": encoding,
        "delimiter": delimiter,
        "dialect": dialect,
        "rows_scanned": len(records),
        "row_count_exact": len(records) < MAX_ROWS,
        "data_row_count": len(data),
        "column_count": width,
        "columns": names,
        "numeric_columns": numeric,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
