"""Coralwing helper: a JSON summary of every sheet of one .xlsx workbook."""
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
from cw_helper import (close_workbooks, fail, open_workbooks, read_rows, start, succeed, workbook_answer,
                       workbook_sheets, working_folder, xlsx_source)

start("xlsx_inspect")
MAX_ROWS = 100000
KEEP_ROWS = 6
MAX_COLUMNS = 200


def main():
    if len(sys.argv) != 2:
        fail(2, "xlsx_inspect expects exactly one file path argument")
    path, size = xlsx_source(sys.argv[1])
    values, formulas, warnings = open_workbooks(path, "appear blank")
    sheets = []
    for name, qname, sheet, formula_sheet in workbook_sheets(values, formulas, warnings):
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
    close_workbooks(values, formulas)
    succeed({
        "path": str(path),
        "cwd": working_folder(),
        **workbook_answer(size, sheets, warnings),
    })


if __name__ == "__main__":
    main()
