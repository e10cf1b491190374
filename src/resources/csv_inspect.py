"""Coralwing helper: a JSON summary of one .csv or .tsv file."""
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
from cw_helper import CsvSource, csv_source, fail, start, succeed, working_folder

start("csv_inspect")
MAX_ROWS = 100000
KEEP_ROWS = 12
HEADER_CANDIDATES = 10
SAMPLE_SIZE = 5
_DATE = re.compile(r"[0-9]+/[0-9]+/[0-9]+")
_NUMBER = re.compile(r"[0-9]*\.?[0-9]*")


def looks_like_data(cell):
    text = cell.strip()
    if _DATE.fullmatch(text):
        return True
    text = text.replace("$", "").replace(",", "").replace("%", "")
    return bool(_NUMBER.fullmatch(text)) and any(c.isdigit() for c in text)


def header_score(record):
    cells = [c for c in record if c.strip()]
    if not cells:
        return -1000
    score = len(cells) - 3 * sum(1 for c in cells if looks_like_data(c))
    normalized = [" ".join(c.split()).lower() for c in cells]
    if len(set(normalized)) == len(normalized):
        score += 1
    return score


def column_type(values):
    kinds = set()
    for value in values:
        if not value.strip():
            continue
        if looks_like_data(value):
            kinds.add("date" if value.count("/") >= 2 else "number")
        else:
            kinds.add("text")
    if not kinds:
        return "empty"
    return kinds.pop() if len(kinds) == 1 else "mixed"


def main():
    if len(sys.argv) != 2:
        fail(2, "csv_inspect expects exactly one file path argument")
    path, size = csv_source(sys.argv[1], "Only .csv and .tsv files are supported in this first data helper")
    source = CsvSource(path)
    warnings = source.warnings

    kept = []
    count = 0
    # Line feeds only: a bare CR inside a line is the reader's new-line error.
    for record in source.records("\n"):
        if count >= MAX_ROWS:
            warnings.append("Stopped counting at 100000 rows.")
            break
        count += 1
        if len(kept) < KEEP_ROWS:
            kept.append(record)

    header_index = 0
    if kept:
        scores = [header_score(r) for r in kept[:HEADER_CANDIDATES]]
        best = max(range(len(scores)), key=lambda i: (scores[i], -i))
        if scores[best] > scores[0]:
            header_index = best
    columns = kept[header_index] if kept else []
    preamble = kept[:header_index]
    sample = kept[header_index + 1:header_index + 1 + SAMPLE_SIZE]
    data_rows = max(0, count - header_index - 1)

    types = []
    for i, name in enumerate(columns):
        types.append({"column": name, "type": column_type([r[i] for r in sample if i < len(r)])})

    hints = []
    if len({len(r) for r in kept}) > 1:
        warnings.append("Sample rows have inconsistent column counts.")
    if header_index > 0:
        warnings.append("File has %d metadata row(s) ABOVE the real header. Row index %d (0-based) is the header. "
                        "Do not treat row 0 as the header." % (header_index, header_index))
        hints.append("pandas: pd.read_csv(path, skiprows=%d)" % header_index)
    if any("\r" in c or "\n" in c for c in columns):
        warnings.append("Some header names contain embedded newlines (shown as \\n in the columns list). "
                        "Match on normalized names.")
        hints.append("normalize headers: df.columns = [' '.join(str(c).split()) for c in df.columns]")

    note = ("sample_rows shows only the first %d of %d data rows. Do NOT analyze, count, filter, or summarize the "
            "dataset from this sample; any dataset-level conclusion (totals, who matches a condition, expirations, "
            "etc.) requires processing the FULL file, e.g. with a Python script." % (len(sample), data_rows))
    succeed({
        "path": str(path),
        "cwd": working_folder(),
        **source.facts(),
        "rows_scanned": count,
        "row_count_exact": count < MAX_ROWS,
        "column_count_sample": max((len(r) for r in kept), default=0),
        "header_row_index": header_index,
        "preamble_rows": preamble,
        "columns": columns,
        "column_types_from_sample": types,
        "data_row_count": data_rows,
        "sample_rows": sample,
        "sample_note": note,
        "parse_hints": hints,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
