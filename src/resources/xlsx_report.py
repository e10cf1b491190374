"""Coralwing helper: a Markdown report of every sheet of one .xlsx workbook, written to the Documents folder."""
import os
import sys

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
from cw_helper import (close_workbooks, column_names, column_stats, create_output_file, fail, md_table, numeric_summary,
                       open_workbooks, output_folder, read_rows, safe_name, start, succeed, workbook_answer,
                       workbook_sheets, written, xlsx_source)

start("xlsx_report")
MAX_ROWS = 100000
MAX_COLUMNS = 200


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
    names = column_names(header, width)
    column_rows, numeric, any_uncalculated = [], [], False
    for i, column in enumerate(names):
        filled, missing, unknown, values = column_stats(data, i, numeric_value, is_marker)
        any_uncalculated = any_uncalculated or unknown > 0
        column_rows.append([i + 1, column, filled, missing, unknown])
        entry = numeric_summary(column, values, filled)
        if entry:
            entry["complete"] = unknown == 0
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
    path, size = xlsx_source(sys.argv[1])
    values, formulas, warnings = open_workbooks(path, "be counted as blank")
    blocks, sheets = [], []
    for name, qname, sheet, formula_sheet in workbook_sheets(values, formulas, warnings):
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
    close_workbooks(values, formulas)

    documents = output_folder(sys.argv[2])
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
    succeed({
        **written(path, output),
        "documents_dir": str(documents),
        **workbook_answer(size, sheets, warnings),
    })


if __name__ == "__main__":
    main()
