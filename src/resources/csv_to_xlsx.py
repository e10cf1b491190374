"""Coralwing helper: an .xlsx workbook made from one .csv or .tsv file, written to the Spreadsheets folder."""
import os
import re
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
from cw_helper import (CsvSource, create_output_file, csv_source, fail, load_openpyxl, output_folder, safe_name,
                       save_output, start, succeed, written)

start("csv_to_xlsx")
MAX_ROWS = 100000
EXCEL_MAX_COLUMNS = 16384


def import_openpyxl():
    from openpyxl import Workbook
    from openpyxl.styles import Font
    from openpyxl.utils import get_column_letter
    return Workbook, Font, get_column_letter


_INTEGER = re.compile(r"[+-]?[0-9]+")
_DECIMAL = re.compile(r"[+-]?([0-9]+\.[0-9]*|\.[0-9]+|[0-9]+)([eE][+-]?[0-9]+)?")


def significant_digits(text):
    return len(re.sub(r"[^0-9]", "", text).lstrip("0"))


def convert_field(field):
    field = field.replace("\r\n", "\n").replace("\r", "\n")
    text = field.strip()
    if not text:
        return ""
    plain = text.replace(",", "")
    if _INTEGER.fullmatch(plain):
        digits = plain.lstrip("+-")
        if not (len(digits) > 1 and digits.startswith("0")) and significant_digits(digits) <= 15:
            return int(plain)
        return text
    match = _DECIMAL.fullmatch(plain)
    if match and ("." in plain or match.group(2)):
        if significant_digits(match.group(1)) <= 15:
            return float(plain)
    return text


def main():
    if len(sys.argv) != 3:
        fail(2, "csv_to_xlsx expects exactly two internal arguments: input path and fixed output directory")
    path, _ = csv_source(sys.argv[1])
    Workbook, Font, get_column_letter = load_openpyxl(import_openpyxl)

    source = CsvSource(path)
    warnings = source.warnings
    records = []
    for record in source.records(None):
        if len(record) > EXCEL_MAX_COLUMNS:
            fail(9, "CSV has more columns than Excel supports", columns=len(record),
                 excel_max_columns=EXCEL_MAX_COLUMNS)
        if len(records) >= MAX_ROWS:
            warnings.append("Stopped writing after 100000 rows.")
            break
        records.append(record)

    folder = output_folder(sys.argv[2])

    workbook = Workbook()
    sheet = workbook.active
    sheet.title = "Data"
    widths = {}
    literal = 0
    for r, record in enumerate(records, start=1):
        for c, field in enumerate(record, start=1):
            value = convert_field(field)
            cell = sheet.cell(row=r, column=c, value=value)
            if cell.data_type == "f":
                # CSV content never becomes a formula.
                cell.data_type = "s"
                literal += 1
            widths[c] = max(widths.get(c, 0), len(str(value)))
    if literal:
        warnings.append('%d cell(s) starting with "=" were kept as literal text, not formulas.' % literal)
    column_max = max((len(r) for r in records), default=0)
    if records:
        for cell in sheet[1]:
            cell.font = Font(bold=True)
        sheet.freeze_panes = "A2"
        if len(records) > 1 and column_max:
            sheet.auto_filter.ref = "A1:%s%d" % (get_column_letter(column_max), len(records))
    for c, width in widths.items():
        sheet.column_dimensions[get_column_letter(c)].width = min(40, max(10, width + 2))
    output, handle = create_output_file(folder, safe_name(path.stem, "workbook") + ".xlsx", binary=True)
    try:
        save_output(output, handle, workbook.save)
    except Exception as exc:
        fail(10, "Could not save workbook: " + str(exc), output_path=str(output))

    succeed({
        **written(path, output),
        "spreadsheets_dir": str(folder),
        **source.facts(),
        "rows_written": len(records),
        "row_count_exact": len(records) < MAX_ROWS,
        "column_count_max": column_max,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
