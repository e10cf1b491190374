"""Coralwing helper: a JSON summary of every sheet of one .xlsx workbook."""
import json
import os
import re
import sys
import zipfile
from itertools import zip_longest
from pathlib import Path

HELPER = "xlsx_inspect"
SIZE_CAP = 52428800
MAX_ROWS = 100000
KEEP_ROWS = 6
MAX_COLUMNS = 200
INSTALL_HINT = ("The openpyxl Python package is required for xlsx_inspect. Install it with: "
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


def main():
    if len(sys.argv) != 2:
        fail(2, "xlsx_inspect expects exactly one file path argument")
    path = source_path(sys.argv[1])
    if path.suffix.lower() != ".xlsx":
        fail(4, "Only .xlsx files are supported by xlsx_inspect (no .xls, .xlsm with macros, or .xlsb)",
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
            warnings.append("Could not read formula metadata; formulas without cached values may appear blank: "
                            + str(exc))
    sheets = []
    for name in values.sheetnames:
        qname = '"%s"' % name
        try:
            sheet = values[name]
            formula_sheet = formulas[name] if formulas is not None else None
        except Exception as exc:
            warnings.append("Could not open sheet %s: %s" % (qname, exc))
            continue
        kept, count, formula_cells, uncalculated = [], 0, 0, 0
        try:
            for row, f_count, u_count in read_rows(sheet, formula_sheet):
                if count >= MAX_ROWS:
                    warnings.append("Sheet %s: stopped counting at 100000 rows." % qname)
                    break
                count += 1
                formula_cells += f_count
                uncalculated += u_count
                if len(kept) < KEEP_ROWS:
                    kept.append(row)
        except Exception as exc:
            warnings.append("Sheet %s: row scan failed: %s" % (qname, exc))
        columns = kept[0] if kept else []
        if len(columns) > MAX_COLUMNS:
            warnings.append("Sheet %s: column count exceeds 200; truncated." % qname)
        if uncalculated:
            warnings.append("Sheet %s: %d formula cell(s) have no cached value (the file was not recalculated/saved "
                            "by Excel). Their values are UNKNOWN, not blank; do not total or report them as empty."
                            % (qname, uncalculated))
        sheets.append({
            "name": name,
            "rows_scanned": count,
            "row_count_exact": count < MAX_ROWS,
            "column_count_sample": max((len(r) for r in kept), default=0),
            "columns": columns[:MAX_COLUMNS],
            "sample_rows": [r[:MAX_COLUMNS] for r in kept[1:]],
            "formula_cells": formula_cells,
            "uncalculated_formula_cells": uncalculated,
        })
    for book in (values, formulas):
        try:
            if book is not None:
                book.close()
        except Exception:
            pass
    emit({
        "ok": True,
        "helper": HELPER,
        "path": str(path),
        "cwd": str(Path(os.getcwd()).absolute()),
        "file_size_bytes": size,
        "sheet_count": len(sheets),
        "sheets": sheets,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
