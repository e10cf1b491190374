"""Coralwing helper: a Markdown report of every sheet of one .xlsx workbook, written to the Documents folder."""
import errno
import json
import os
import re
import sys
import zipfile
from itertools import zip_longest
from pathlib import Path

HELPER = "xlsx_report"
SIZE_CAP = 52428800
MAX_ROWS = 100000
MAX_COLUMNS = 200
INSTALL_HINT = ("The openpyxl Python package is required for xlsx_report. Install it with: "
                "python3 -m pip install --user openpyxl (on Debian: apt install python3-openpyxl)")
_FORMULA_ELEMENT = re.compile(rb"<(?:[A-Za-z_][A-Za-z0-9_.\-]*:)?f[\s>/]")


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


def load_package(label, importer):
    errors = []
    try:
        return importer(), errors
    except Exception as exc:
        errors.append("%s: %s" % (label, exc))
    try:
        import site
        user_site = getattr(site, "USER_SITE", None)
        if user_site and user_site not in sys.path:
            sys.path.append(user_site)
    except Exception as exc:
        errors.append("user-site enable failed: %s" % exc)
    try:
        return importer(), errors
    except Exception as exc:
        errors.append("%s: %s" % (label, exc))
    return None, errors[-6:]


def import_loader():
    from openpyxl import load_workbook
    return load_workbook


def workbook_has_formulas(path):
    # Cheap pre-scan so a formula-free workbook is read once; any doubt means "has formulas".
    try:
        with zipfile.ZipFile(str(path)) as archive:
            for name in archive.namelist():
                if not (name.startswith("xl/worksheets/") and name.endswith(".xml")):
                    continue
                tail = b""
                with archive.open(name) as member:
                    while True:
                        chunk = member.read(1048576)
                        if not chunk:
                            break
                        if _FORMULA_ELEMENT.search(tail + chunk):
                            return True
                        tail = chunk[-32:]
        return False
    except Exception:
        return True


def formula_text(value):
    if isinstance(value, str):
        return value if value.startswith("=") else None
    text = getattr(value, "text", None)
    return text if isinstance(text, str) else None


def json_value(value):
    if value is None:
        return ""
    if isinstance(value, (str, int, float, bool)):
        return value
    return str(value)


def read_rows(values_sheet, formula_sheet):
    """Yields (row values, formula cells, uncalculated cells) with markers for unknown results."""
    value_rows = values_sheet.iter_rows(values_only=True)
    if formula_sheet is None:
        for row in value_rows:
            yield [json_value(v) for v in row], 0, 0
        return
    formula_rows = formula_sheet.iter_rows(values_only=True)
    for row, formulas in zip_longest(value_rows, formula_rows):
        row = list(row or [])
        formulas = formulas or ()
        count = uncalculated = 0
        for i, raw in enumerate(formulas):
            text = formula_text(raw)
            if text is None:
                continue
            count += 1
            if i >= len(row):
                uncalculated += 1
            elif row[i] is None or row[i] == "":
                uncalculated += 1
                row[i] = "<uncalculated formula: %s>" % text
        yield [json_value(v) for v in row], count, uncalculated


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


def md_cell(value):
    text = str(value).replace("\r", " ").replace("\n", " ").replace("|", "\\|")
    return text[:77] + "..." if len(text) > 80 else text


def md_table(headers, rows):
    lines = ["| " + " | ".join(md_cell(h) for h in headers) + " |",
             "| " + " | ".join("---" for _ in headers) + " |"]
    for row in rows:
        lines.append("| " + " | ".join(md_cell(c) for c in row) + " |")
    return lines


def is_marker(value):
    return isinstance(value, str) and value.startswith("<uncalculated formula: ")


def numeric_value(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        try:
            return float(value.replace(",", ""))
        except ValueError:
            return None
    return None


def sheet_block(name, rows, warnings):
    qname = '"%s"' % name
    width = max((len(r) for r in rows), default=0)
    widest = width
    if width > MAX_COLUMNS:
        width = MAX_COLUMNS
        warnings.append("Sheet %s: column count exceeds 200; truncated for the report." % qname)
    if any(len(r) != widest for r in rows[:200]):
        warnings.append("Sheet %s: some sampled rows have inconsistent column counts." % qname)
    header = rows[0] if rows else []
    data = rows[1:]
    names = []
    for i in range(width):
        cell = header[i] if i < len(header) else ""
        text = str(cell).strip() if cell is not None else ""
        names.append(text or "column_%d" % (i + 1))
    column_rows, numeric, any_uncalculated = [], [], False
    for i, column in enumerate(names):
        filled = missing = unknown = 0
        values = []
        for row in data:
            cell = row[i] if i < len(row) else ""
            if is_marker(cell):
                unknown += 1
                continue
            if cell is None or (isinstance(cell, str) and not cell.strip()):
                missing += 1
                continue
            filled += 1
            number = numeric_value(cell)
            if number is not None:
                values.append(number)
        any_uncalculated = any_uncalculated or unknown > 0
        column_rows.append([i + 1, column, filled, missing, unknown])
        if values and len(values) >= 0.80 * max(filled, 1):
            entry = {
                "column": column,
                "count": len(values),
                "sum": round(sum(values), 6),
                "min": round(min(values), 6),
                "max": round(max(values), 6),
                "average": round(sum(values) / len(values), 6),
                "complete": unknown == 0,
            }
            if unknown:
                entry["uncalculated_formula_cells"] = unknown
            numeric.append(entry)
        if unknown:
            warnings.append("Sheet %s, column %s: %d formula cell(s) have no cached value (file not recalculated/saved "
                            "by Excel). Their values are UNKNOWN; any sum, count, min, max or average for this column "
                            "is INCOMPLETE and must not be reported as a total." % (qname, '"%s"' % column, unknown))

    lines = ["## Sheet: " + name, ""]
    lines += md_table(["Metric", "Value"], [["Rows scanned", len(rows)], ["Data rows", len(data)], ["Columns", width]])
    lines += ["", "### Columns", ""]
    if any_uncalculated:
        lines += md_table(["#", "Column", "Non-empty", "Missing/blank", "Uncalculated formulas"], column_rows)
    else:
        lines += md_table(["#", "Column", "Non-empty", "Missing/blank"], [r[:4] for r in column_rows])
    lines.append("")
    if numeric:
        table = []
        for n in numeric:
            if n["complete"]:
                table.append([n["column"], n["count"], n["sum"], n["min"], n["max"], n["average"]])
            else:
                table.append([n["column"], n["count"], "INCOMPLETE (%s known; %d uncalculated formula cells)"
                              % (n["sum"], n["uncalculated_formula_cells"]), n["min"], n["max"], "INCOMPLETE"])
        lines += ["### Numeric Summary", ""]
        lines += md_table(["Column", "Count", "Sum", "Min", "Max", "Average"], table)
        lines.append("")
    lines += ["### Sample Rows", ""]
    if data:
        lines += md_table(names, [list(r[:width]) + [""] * (width - len(r[:width])) for r in data[:10]])
    else:
        lines.append("_No data rows found._")
    lines.append("")
    summary = {"name": name, "rows_scanned": len(rows), "data_row_count": len(data), "column_count": width,
               "columns": names, "numeric_columns": numeric}
    return lines, summary


def main():
    if len(sys.argv) != 3:
        fail(2, "xlsx_report expects exactly two internal arguments: input path and fixed output directory")
    path = source_path(sys.argv[1])
    if path.suffix.lower() != ".xlsx":
        fail(4, "Only .xlsx files are supported by xlsx_report (no .xls, .xlsm with macros, or .xlsb)",
             path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "Workbook is larger than the first-phase 50 MB safety cap", path=str(path), file_size_bytes=size)
    load_workbook, details = load_package("openpyxl", import_loader)
    if load_workbook is None:
        fail(8, INSTALL_HINT, details=details)
    try:
        values = load_workbook(str(path), read_only=True, data_only=True)
    except Exception as exc:
        fail(6, "Could not open workbook: " + str(exc), path=str(path))

    warnings = []
    formulas = None
    if workbook_has_formulas(path):
        try:
            formulas = load_workbook(str(path), read_only=True, data_only=False)
        except Exception as exc:
            warnings.append("Could not read formula metadata; formulas without cached values may be counted as "
                            "blank: " + str(exc))
    blocks, sheets = [], []
    for name in values.sheetnames:
        qname = '"%s"' % name
        try:
            sheet = values[name]
            formula_sheet = formulas[name] if formulas is not None else None
        except Exception as exc:
            warnings.append("Could not open sheet %s: %s" % (qname, exc))
            continue
        rows = []
        try:
            for row, _, _ in read_rows(sheet, formula_sheet):
                if len(rows) >= MAX_ROWS:
                    warnings.append("Sheet %s: stopped scanning at 100000 rows." % qname)
                    break
                rows.append(row)
        except Exception as exc:
            warnings.append("Sheet %s: row scan failed: %s" % (qname, exc))
            continue
        lines, summary = sheet_block(name, rows, warnings)
        blocks.append("\n".join(lines))
        sheets.append(summary)
    for book in (values, formulas):
        try:
            if book is not None:
                book.close()
        except Exception:
            pass

    documents = Path(sys.argv[2]).absolute()
    documents.mkdir(parents=True, exist_ok=True)
    output, handle = create_output_file(documents, safe_name(path.stem, "xlsx_report") + "_report.md")
    header = ["# XLSX Report: " + path.name, "",
              "Generated by Coralwing controlled Python backend (`xlsx_report`).", "", "## Summary", ""]
    header += md_table(["Metric", "Value"], [["Input file", str(path)], ["Output report", str(output)],
                                             ["File size", "%d bytes" % size], ["Sheets", len(sheets)]])
    header.append("")
    tail = ["## Warnings", ""] + (["- " + w for w in warnings] or ["- None"]) + [""]
    text = "\n".join(header) + "\n".join(blocks) + "\n" + "\n".join(tail)
    with handle:
        handle.write(text)
    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "output_path": str(output),
        "output_filename": output.name,
        "cwd": str(Path(os.getcwd()).absolute()),
        "documents_dir": str(documents),
        "file_size_bytes": size,
        "sheet_count": len(sheets),
        "sheets": sheets,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
