"""Coralwing helper: one formatted .xlsx workbook built from a JSON workbook description.

A data cell becomes a live formula only when its sheet's description allows formulas; titles and
headers never do. Wrong summary totals are reported, never changed."""
import json
import math
import os
import re
import sys
from datetime import datetime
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
from cw_helper import argument_text, create_output_file, fail, load_openpyxl, safe_name, save_output, start, succeed

start("xlsx_create_workbook")
SPEC_CAP = 262144
MAX_SHEETS = 20
MAX_ROWS = 10000
MAX_HEADERS = 200
MAX_CELLS = 250000
FORMULA_KEYS = ("allow_formulas", "allow_formula", "formulas_allowed", "formula_allowed", "enable_formulas",
                "enable_formula", "formulas_enabled", "formula_enabled", "allow_excel_formulas", "formulas")
LIST_KEYS = ("currency_columns", "number_columns", "integer_columns", "percent_columns", "date_columns")
MAP_KEYS = ("column_formats", "column_format", "formats", "format_columns")
FORMATS = {"currency": "$#,##0.00", "number": "#,##0.00", "integer": "0", "percent": "0.00%",
           "date": "yyyy-mm-dd"}
FORMAT_NAMES = {}
for _kind, _names in (("currency", ("currency", "money", "dollars", "dollar", "amount", "cost", "price")),
                      ("number", ("number", "numeric", "decimal", "float")),
                      ("integer", ("integer", "int", "whole", "whole_number")),
                      ("percent", ("percent", "percentage", "%")),
                      ("date", ("date",))):
    for _name in _names:
        FORMAT_NAMES[_name] = _kind


def import_openpyxl():
    import openpyxl
    from openpyxl.styles import Alignment, Border, Font, PatternFill, Side
    from openpyxl.utils import column_index_from_string, get_column_letter
    from openpyxl.worksheet.table import Table, TableStyleInfo
    return {"Workbook": openpyxl.Workbook, "Alignment": Alignment, "Border": Border, "Font": Font,
            "PatternFill": PatternFill, "Side": Side, "letter": get_column_letter,
            "index": column_index_from_string, "Table": Table, "TableStyleInfo": TableStyleInfo}


# ---- parsing with repairs -------------------------------------------------------------------

def structural_positions(text):
    """Indexes of the characters outside double-quoted strings."""
    inside = escaped = False
    for i, ch in enumerate(text):
        if inside:
            if escaped:
                escaped = False
            elif ch == "\\":
                escaped = True
            elif ch == '"':
                inside = False
            continue
        if ch == '"':
            inside = True
            continue
        yield i, ch


def next_significant(text, i):
    while i < len(text) and text[i].isspace():
        i += 1
    return i


def prev_significant(text, i):
    while i >= 0 and text[i].isspace():
        i -= 1
    return i


def repair_escapes(text):
    out, inside, i, changed = [], False, 0, False
    while i < len(text):
        ch = text[i]
        if not inside:
            inside = ch == '"'
            out.append(ch)
            i += 1
            continue
        if ch == '"':
            inside = False
            out.append(ch)
            i += 1
            continue
        if ch == "\\" and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in '"\\/bfnrt' or (nxt == "u" and re.fullmatch(r"[0-9A-Fa-f]{4}", text[i + 2:i + 6] or "")):
                out.append(text[i:i + 2])
            else:
                out.append(nxt)
                changed = True
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out) if changed else None


def repair_candidates(text):
    candidates = []
    fixed = repair_escapes(text)
    if fixed is not None:
        candidates.append((fixed, "removed invalid backslash escapes inside JSON strings"))
    structure = list(structural_positions(text))
    for i, ch in structure:
        if ch in "]}":
            j = next_significant(text, i + 1)
            if j < len(text) and text[j] in "[{":
                candidates.append((text[:i + 1] + "," + text[i + 1:],
                                   "inserted a missing comma between %s and %s" % (ch, text[j])))
    for i, ch in structure:
        if ch == ",":
            j = next_significant(text, i + 1)
            if j < len(text) and text[j] in "]}":
                candidates.append((text[:i] + text[i + 1:], "removed a trailing comma before a closing bracket"))
    for i, ch in structure:
        if ch in "]}":
            p = prev_significant(text, i - 1)
            j = next_significant(text, i + 1)
            if j < len(text) and text[j] == ",":
                j = next_significant(text, j + 1)
            if p >= 0 and text[p] in "]}" and j < len(text) and text[j] in "[{":
                candidates.append((text[:i] + text[i + 1:],
                                   "removed a spurious '%s' between two sibling elements" % ch))
    pattern5 = re.compile(r"\]\s*(\})\s*,\s*\{\s*[\"']name[\"']\s*:")
    places = [m.start(1) for m in pattern5.finditer(text)]
    if places:
        fixed = text
        for pos in reversed(places):
            fixed = fixed[:pos] + "]" + fixed[pos:]
        candidates.append((fixed, "added a missing rows-array close bracket before the next sheet object"))
    for m in re.finditer(r"\}\s*,\s*\{\s*[\"']name[\"']", text):
        pos = m.start()
        candidates.append((text[:pos] + "]" + text[pos:],
                           "added a missing rows-array close bracket before the next sheet object"))
    if text.endswith("]}}]}"):
        candidates.append((text[:-5] + "]]}]}", "replaced final mistaken sheet close with a rows-array close bracket"))
    if text.endswith("}]}"):
        candidates.append((text[:-3] + "]}]}", "added a missing final rows-array close bracket"))
    return candidates


def format_parse_error(text, message):
    match = re.search(r"char (\d+)", message)
    if not match:
        return "Invalid JSON workbook spec: " + message
    if not text:
        return "Invalid JSON workbook spec: " + message + " (no input received)."
    n = min(max(int(match.group(1)), 0), len(text))
    start = max(0, n - 30)
    end = min(len(text), n + 30)
    snippet = text[start:end].replace("\r", " ").replace("\n", " ")
    if start > 0:
        snippet = "..." + snippet
    if end < len(text):
        snippet = snippet + "..."
    if "Expecting" in message and "','" in message:
        hint = " Hint: likely a missing ',' between two values, rows, or sheet objects."
    elif "Expecting value" in message:
        hint = " Hint: likely a trailing comma, an unquoted literal, or a stray separator."
    elif "Expecting property name" in message:
        hint = " Hint: likely a trailing comma before } or a key not wrapped in double quotes."
    elif "Unterminated string" in message:
        hint = ' Hint: a string is missing its closing quote, or contains an unescaped " or backslash.'
    else:
        hint = ""
    return "Invalid JSON workbook spec at char %d: %s. Near: %s.%s" % (n, message.split(":")[0], snippet, hint)


def load_workbook_spec(raw):
    text = raw.strip()
    try:
        return json.loads(text), False, ""
    except ValueError as exc:
        first = str(exc)
    seen = set()
    for candidate, note in repair_candidates(text):
        if candidate in seen:
            continue
        seen.add(candidate)
        try:
            return json.loads(candidate), True, note
        except ValueError:
            pass
    raise ValueError(format_parse_error(text, first))


# ---- spec values ----------------------------------------------------------------------------

def flag(value):
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        return value != 0
    if isinstance(value, str):
        text = value.strip().lower()
        if text in ("1", "true", "yes", "y", "on", "allow", "allowed", "enable", "enabled"):
            return True
        if text in ("0", "false", "no", "n", "off", "deny", "disabled", "disable"):
            return False
    return bool(value)


def formula_permission(obj):
    for place in (obj, obj.get("options"), obj.get("settings")):
        if isinstance(place, dict):
            for key in FORMULA_KEYS:
                if key in place:
                    return flag(place[key])
    return None


def percent_scale(value):
    if isinstance(value, bool):
        return None
    if isinstance(value, (int, float)):
        return "whole" if value == 100 else "decimal" if value == 1 else None
    if isinstance(value, str):
        text = value.strip().lower()
        if text in ("whole", "whole_percent", "percent", "points", "100"):
            return "whole"
        if text in ("decimal", "fraction", "ratio", "1"):
            return "decimal"
    return None


def normalized_label(text):
    return re.sub(r"[^a-z0-9]+", " ", str(text).lower().strip()).strip()


def normalized_format_key(name):
    key = re.sub(r"[^a-z0-9%]+", "_", str(name).lower().strip()).strip("_")
    if key.endswith("_columns") and key in LIST_KEYS:
        return key[:-len("_columns")]
    return FORMAT_NAMES.get(key)


def significant(digits):
    return len(re.sub(r"[^0-9]", "", digits).lstrip("0"))


_NUMERIC_TEXT = re.compile(r"-?(0|[1-9][0-9]*)(\.[0-9]+)?")


def coerce_value(value):
    if value is None:
        return ""
    if isinstance(value, bool):
        return value
    if isinstance(value, (int, float)):
        if isinstance(value, float) and (math.isnan(value) or math.isinf(value)):
            return ""
        return value
    if isinstance(value, dict):
        for key in ("formula", "excel_formula", "xlsx_formula", "cell_formula"):
            if key in value:
                if value[key] is not None:
                    text = str(value[key]).strip()
                    if text and not text.startswith("="):
                        text = "=" + text
                    return text
                break
        for key in ("value", "text", "label"):
            if key in value:
                return coerce_value(value[key])
        return ""
    if isinstance(value, str):
        text = value.strip()
        if text.startswith("'="):
            return text[1:]
        match = _NUMERIC_TEXT.fullmatch(text)
        if match and significant(text) <= 15:
            return float(text) if match.group(2) else int(text)
        return value
    return str(value)


def col_to_index(ref, headers, index_of):
    if isinstance(ref, bool):
        return None
    if isinstance(ref, int):
        return ref if ref >= 1 else None
    if isinstance(ref, float) and ref.is_integer():
        return int(ref) if ref >= 1 else None
    if not isinstance(ref, str):
        return None
    text = ref.strip()
    if re.fullmatch(r"[0-9]+", text):
        return int(text) if int(text) >= 1 else None
    for i, header in enumerate(headers):
        if header is not None and str(header).strip().lower() == text.lower() and text:
            return i + 1
    if re.fullmatch(r"[A-Za-z]{1,3}", text):
        try:
            return index_of(text.upper())
        except Exception:
            return None
    return None


def safe_sheet_name(raw, used):
    name = str(raw).strip() if raw is not None else ""
    name = name or "Sheet"
    name = re.sub(r"[\\/*?:\[\]]+", " ", name).strip() or "Sheet"
    name = name[:31].strip() or "Sheet"
    if name.lower() not in used:
        return name
    n = 2
    while True:
        suffix = "_%d" % n
        candidate = name[:31 - len(suffix)] + suffix
        if candidate.lower() not in used:
            return candidate
        n += 1


def numeric_from_text(text):
    text = text.strip()
    if not text or text.startswith("'") or text.startswith("=") or significant(text) > 15:
        return None
    negative = text.startswith("(") and text.endswith(")")
    if negative:
        text = text[1:-1]
    try:
        number = float(text.replace("$", "").replace(",", ""))
    except ValueError:
        return None
    return -number if negative else number


def parse_number_like(value):
    if isinstance(value, bool) or isinstance(value, (int, float)):
        return value
    if isinstance(value, str):
        number = numeric_from_text(value)
        return value if number is None else number
    return value


def parse_date(value):
    if not isinstance(value, str):
        return value
    text = value.strip()
    for pattern in ("%Y-%m-%d", "%m/%d/%Y", "%m/%d/%y"):
        try:
            return datetime.strptime(text, pattern)
        except ValueError:
            pass
    return value


def column_lists(sheet, headers, index_of):
    lists = {kind: [] for kind in FORMATS}

    def add(kind, ref):
        if kind is None or (isinstance(ref, str) and not ref.strip()):
            return
        if ref not in lists[kind]:
            lists[kind].append(ref)

    for key in LIST_KEYS:
        value = sheet.get(key)
        if value is None:
            continue
        for ref in (value if isinstance(value, list) else [value]):
            add(key[:-len("_columns")], ref)
    for key in MAP_KEYS:
        value = sheet.get(key)
        if isinstance(value, dict):
            for ref, name in value.items():
                add(normalized_format_key(name), ref)
        elif isinstance(value, list):
            for item in value:
                if not isinstance(item, dict):
                    continue
                ref = next((item[k] for k in ("column", "header", "name", "ref") if k in item), None)
                name = next((item[k] for k in ("format", "type", "number_format") if k in item), None)
                if ref is not None and name is not None:
                    add(normalized_format_key(name), ref)
    if isinstance(sheet.get("columns"), list):
        for item in sheet["columns"]:
            if not isinstance(item, dict):
                continue
            ref = next((item[k] for k in ("name", "header", "column") if k in item), None)
            name = next((item[k] for k in ("format", "type", "number_format") if k in item), None)
            if ref is not None and name is not None:
                add(normalized_format_key(name), ref)
    for header in headers:
        if header is None:
            continue
        lower = str(header).lower()
        words = set(re.findall(r"[a-z0-9]+", lower))
        if "%" in lower or words & {"percent", "percentage"}:
            add("percent", header)
        if "date" in words or lower.endswith(" date"):
            add("date", header)
        if words & {"cost", "amount", "price", "budget", "revenue", "expense"}:
            add("currency", header)
        if words & {"count", "qty", "quantity", "items"} or lower.startswith("#"):
            add("integer", header)
    return lists


def apply_column_formats(ws, sheet, headers, first_data_row, data_count, scale, index_of, warnings, sheet_label):
    """Number formats of one sheet's data rows; returns the number of percent divisions."""
    if data_count < 1:
        return 0
    rows = range(first_data_row, first_data_row + data_count)
    lists = column_lists(sheet, headers, index_of)
    divided = 0
    for kind in ("currency", "number", "integer", "percent", "date"):
        for ref in lists[kind]:
            column = col_to_index(ref, headers, index_of)
            if column is None:
                continue
            label = str(headers[column - 1]) if column - 1 < len(headers) else str(ref)
            cells = [ws.cell(row=r, column=column) for r in rows]
            if kind in ("currency", "number"):
                for cell in cells:
                    cell.value = parse_number_like(cell.value)
                    cell.number_format = FORMATS[kind]
            elif kind == "integer":
                fractional = 0
                for cell in cells:
                    value = parse_number_like(cell.value)
                    if isinstance(value, float) and not isinstance(value, bool):
                        if value.is_integer():
                            value = int(value)
                        else:
                            fractional += 1
                    cell.value = value
                    cell.number_format = "0.###" if isinstance(value, float) and not value.is_integer() else "0"
                if fractional:
                    warnings.append('%sInteger column "%s" contains %d fractional value(s); they were kept exactly '
                                    '(not rounded) and shown with decimals.' % (sheet_label, label, fractional))
            elif kind == "date":
                for cell in cells:
                    cell.value = parse_date(cell.value)
                    cell.number_format = FORMATS["date"]
            else:
                divided += apply_percent(cells, scale, label, warnings, sheet_label)
    return divided


def apply_percent(cells, scale, label, warnings, sheet_label):
    bare = []
    for cell in cells:
        value = cell.value
        if isinstance(value, str):
            text = value.strip()
            if text.endswith("%"):
                try:
                    cell.value = float(text[:-1].replace(",", "")) / 100
                except ValueError:
                    pass
                continue
            try:
                cell.value = float(text.replace(",", ""))
            except ValueError:
                continue
        if isinstance(cell.value, (int, float)) and not isinstance(cell.value, bool):
            bare.append(cell)
    nonzero = [c.value for c in bare if c.value != 0]
    large = [v for v in nonzero if abs(v) > 1]
    small = [v for v in nonzero if abs(v) <= 1]
    divide = scale == "whole" or (scale is None and nonzero and not small)
    if scale is None and large and small:
        warnings.append('%sPercent column "%s" mixes decimal-looking values (e.g. %s) and whole-percent-looking values '
                        '(e.g. %s); values were left unchanged. Re-send with "percent_scale": "decimal" (0.92 = 92%%) '
                        'or "whole" (92 = 92%%) if any of them display wrong.' % (sheet_label, label, small[0], large[0]))
    count = 0
    if divide:
        first = bare[0].value if bare else None
        for cell in bare:
            cell.value = cell.value / 100
            count += 1
        if scale is None and bare:
            warnings.append('%sPercent column "%s": %d value(s) looked like whole percents and were divided by 100 '
                            '(e.g. %s -> %s). If they were already decimals (1.5 = 150%%), re-send with '
                            '"percent_scale": "decimal".' % (sheet_label, label, len(bare), first, first / 100))
    for cell in cells:
        cell.number_format = FORMATS["percent"]
    return count


def apply_cell_formats(ws, entries):
    if not isinstance(entries, dict):
        return
    for address, name in entries.items():
        try:
            raw = str(name).strip().lower()
            kind = FORMAT_NAMES.get(raw) if raw in ("currency", "money", "number", "integer", "percent",
                                                    "date") else normalized_format_key(name)
            if kind is None:
                continue
            cell = ws[str(address).strip().upper()]
            if kind == "date":
                cell.value = parse_date(cell.value)
            elif kind == "percent":
                value = cell.value
                if isinstance(value, str):
                    text = value.strip()
                    cell.value = (float(text[:-1].replace(",", "")) / 100 if text.endswith("%")
                                  else float(text.replace(",", "")))
            elif kind == "integer":
                value = parse_number_like(cell.value)
                if isinstance(value, float) and value.is_integer():
                    value = int(value)
                cell.value = value
            else:
                cell.value = parse_number_like(cell.value)
            cell.number_format = FORMATS[kind]
        except Exception:
            continue


# ---- the summary check ----------------------------------------------------------------------

SUMMARY_COLUMNS = ("scheduled hours", "actual hours", "overtime hours", "overtime cost")


def cell_number(value):
    if isinstance(value, bool):
        return 1.0 if value else 0.0
    if isinstance(value, (int, float)):
        return float(value)
    if isinstance(value, str):
        if not value.strip():
            return 0.0
        if value.strip().startswith("="):
            return None
        try:
            return float(value.replace("$", "").replace(",", ""))
        except ValueError:
            return None
    return None


def check_common_summary(spec):
    if not isinstance(spec, dict) or not isinstance(spec.get("sheets"), list):
        return [], [], []
    sheets = [s for s in spec["sheets"] if isinstance(s, dict)]
    summaries = [s for s in sheets if normalized_label(s.get("name", "")) == "summary"]
    if not summaries:
        return [], [], []
    summary = summaries[-1]
    data_sheets = []
    for s in sheets:
        if s is summary or normalized_label(s.get("name", "")) == "summary":
            continue
        headers = [normalized_label(h) for h in (s.get("headers") or []) if h is not None]
        if all(need in headers for need in SUMMARY_COLUMNS + ("status",)):
            data_sheets.append(s)
    if not data_sheets:
        return [], [], []
    if len(data_sheets) > 1:
        return [], [], ["Summary totals were not checked: more than one data sheet matches, so the intended "
                        "aggregation scope is ambiguous."]
    data = data_sheets[0]
    headers = list(data.get("headers") or [])
    labels = [normalized_label(h) for h in headers]
    totals, statuses = {}, {}
    rows = data.get("rows") or []
    for need in SUMMARY_COLUMNS:
        idx = labels.index(need)
        total = 0.0
        for row in rows:
            if isinstance(row, list):
                value = row[idx] if idx < len(row) else ""
            elif isinstance(row, dict):
                value = next((v for k, v in row.items() if normalized_label(k) == need), "")
            else:
                value = ""
            number = cell_number(value) if not isinstance(value, (dict, list)) else None
            if number is None:
                total = None
                break
            total += number
        totals["total " + need] = None if total is None else round(total, 2)
    status_idx = labels.index("status")
    for row in rows:
        if isinstance(row, list):
            value = row[status_idx] if status_idx < len(row) else ""
        elif isinstance(row, dict):
            value = next((v for k, v in row.items() if normalized_label(k) == "status"), "")
        else:
            continue
        key = normalized_label(value) if value is not None else ""
        if key:
            statuses[key] = statuses.get(key, 0) + 1
    discrepancies, warnings = [], []
    for row in summary.get("rows") or []:
        if not isinstance(row, list) or len(row) < 2:
            continue
        label = normalized_label(row[0]) if row[0] is not None else ""
        expected = None
        if label in totals:
            expected = totals[label]
        else:
            match = re.fullmatch(r"count of (.+) shifts?", label)
            if match:
                expected = statuses.get(match.group(1).strip(), 0)
        if expected is None or isinstance(row[1], (dict, list)):
            continue
        written = cell_number(row[1])
        if written is None or (isinstance(row[1], str) and not row[1].strip()):
            continue
        if abs(written - expected) > 0.005:
            discrepancies.append({"metric": row[0], "value_written": row[1], "computed_total": expected,
                                  "data_sheet": data.get("name", "")})
            warnings.append('Summary "%s" is %s but sheet "%s" totals %s. The workbook was written as given -- '
                            'recompute and re-create it if the summary is wrong.'
                            % (row[0], row[1], data.get("name", ""), expected))
    summary_headers = [normalized_label(h) for h in (summary.get("headers") or [])[:2]]
    if summary_headers == ["metric", "value"]:
        offset = 2 + (2 if str(summary.get("title") or "").strip() else 0)
        for i, row in enumerate(summary.get("rows") or []):
            if isinstance(row, list) and row and normalized_label(row[0]) == "total overtime cost":
                formats = summary.setdefault("cell_formats", {})
                if isinstance(formats, dict):
                    formats["B%d" % (offset + i)] = "currency"
    return discrepancies, warnings, []


# ---- building -------------------------------------------------------------------------------

def build_workbook(spec, folder, xl, warnings):
    if not isinstance(spec, dict):
        raise ValueError("top-level spec must be a JSON object")
    sheets = spec.get("sheets")
    if not isinstance(sheets, list) or not sheets:
        raise ValueError("spec.sheets must be a non-empty array")
    if len(sheets) > MAX_SHEETS:
        raise ValueError("too many sheets; max is 20")
    name = safe_name(str(spec.get("filename") or ""), "workbook")
    if not name.lower().endswith(".xlsx"):
        name += ".xlsx"
    folder.mkdir(parents=True, exist_ok=True)

    letter, index_of = xl["letter"], xl["index"]
    header_font = xl["Font"](bold=True)
    title_font = xl["Font"](bold=True, size=14)
    header_fill = xl["PatternFill"](fill_type="solid", start_color="D9EAF7", end_color="D9EAF7")
    title_fill = xl["PatternFill"](fill_type="solid", start_color="BDD7EE", end_color="BDD7EE")
    side = xl["Side"](style="thin", color="D9D9D9")
    border = xl["Border"](left=side, right=side, top=side, bottom=side)
    body = xl["Alignment"](wrap_text=True, vertical="top")
    centered = xl["Alignment"](horizontal="center", vertical="center")

    workbook = xl["Workbook"]()
    workbook.remove(workbook.active)
    book_formulas = bool(formula_permission(spec))
    book_scale = percent_scale(spec.get("percent_scale"))
    used, cells_total, authorized, summaries = set(), 0, set(), []
    for sheet in sheets:
        if not isinstance(sheet, dict):
            raise ValueError("each sheet spec must be an object")
        title = safe_sheet_name(sheet.get("name"), used)
        used.add(title.lower())
        raw_headers = sheet.get("headers") or []
        if not isinstance(raw_headers, list):
            raise ValueError(title + ": headers must be a list")
        if len(raw_headers) > MAX_HEADERS:
            raise ValueError(title + ": too many columns; max is 200")
        headers = [None if h is None else str(h) for h in raw_headers]
        raw_rows = sheet.get("rows") or []
        if not isinstance(raw_rows, list):
            raise ValueError("sheet rows must be a list")
        rows = []
        for row in raw_rows:
            if isinstance(row, list):
                rows.append(row)
            elif isinstance(row, dict):
                labels = {normalized_label(k): v for k, v in reversed(list(row.items()))}
                rows.append([row[h] if h in row else labels.get(normalized_label(h), "") if h is not None else ""
                             for h in headers])
            else:
                raise ValueError("each row must be an array or object")
        if len(rows) > MAX_ROWS:
            raise ValueError(title + ": too many rows; max is 10000")
        width = max([len(headers)] + [len(r) for r in rows])
        cells_total += max(1, len(rows) + 1 if headers else len(rows)) * max(1, width)
        if cells_total > MAX_CELLS:
            raise ValueError("workbook too large; max total cells is 250000")

        ws = workbook.create_sheet(title=title)
        permission = formula_permission(sheet)
        formulas_ok = book_formulas if permission is None else permission
        scale = percent_scale(sheet.get("percent_scale")) if "percent_scale" in sheet else book_scale
        row_no = 1
        has_title = bool(str(sheet.get("title") or "").strip())
        if has_title:
            cell = ws.cell(row=1, column=1, value=str(sheet["title"]).strip())
            if width > 1:
                ws.merge_cells(start_row=1, start_column=1, end_row=1, end_column=width)
            cell.font, cell.fill, cell.alignment = title_font, title_fill, centered
            ws.row_dimensions[1].height = 22
            row_no = 3
        header_row = None
        if headers:
            header_row = row_no
            for c, header in enumerate(headers, start=1):
                cell = ws.cell(row=row_no, column=c, value=header)
                cell.font, cell.fill, cell.border, cell.alignment = header_font, header_fill, border, body
            row_no += 1
        first_data = row_no
        for row in rows:
            for c, raw in enumerate(row, start=1):
                value = coerce_value(raw)
                cell = ws.cell(row=row_no, column=c, value=value)
                cell.border, cell.alignment = border, body
                if formulas_ok and isinstance(value, str) and value.startswith("="):
                    authorized.add((title, cell.coordinate))
            row_no += 1
        if headers:
            for r in range(first_data, row_no):
                for c in range(1, len(headers) + 1):
                    cell = ws.cell(row=r, column=c)
                    cell.border, cell.alignment = border, body
        sheet_warnings = []
        divided = apply_column_formats(ws, sheet, headers, first_data, len(rows), scale, index_of, sheet_warnings, "")
        apply_cell_formats(ws, sheet.get("cell_formats") if rows else None)
        warnings.extend('Sheet "%s": %s' % (title, w) for w in sheet_warnings)
        if flag_set(sheet, "freeze_top_row", True) and header_row is not None:
            ws.freeze_panes = ws.cell(row=header_row + 1, column=1).coordinate
        table_added = False
        if flag_set(sheet, "table", False) and headers and rows:
            ref = "A%d:%s%d" % (header_row, letter(width), row_no - 1)
            table = xl["Table"](displayName=re.sub(r"[^A-Za-z0-9_]+", "_", "Table_" + title)[:200], ref=ref)
            table.tableStyleInfo = xl["TableStyleInfo"](name="TableStyleMedium2", showFirstColumn=False,
                                                        showLastColumn=False, showRowStripes=True,
                                                        showColumnStripes=False)
            ws.add_table(table)
            table_added = True
        if not table_added and flag_set(sheet, "auto_filter", True) and headers:
            last = row_no - 1 if rows else header_row
            ws.auto_filter.ref = "A%d:%s%d" % (header_row, letter(width), last)
        autosize_columns(ws, width, letter)
        summaries.append({"name": title, "rows_written": len(rows), "columns_written": width,
                          "has_title": has_title, "table_added": table_added, "percent_auto_decimal": divided})

    literal = force_literal_cells(workbook, authorized)
    if literal:
        warnings.append("%d formula-looking cell(s) were stored as plain text because formulas were not authorized "
                        "for them (titles and headers are always text)." % literal)
    output, handle = create_output_file(folder, name, binary=True)
    save_output(output, handle, workbook.save)
    return output, summaries


def flag_set(sheet, key, default):
    return bool(sheet[key]) if key in sheet else default


def force_literal_cells(workbook, authorized):
    count = 0
    for ws in workbook.worksheets:
        for row in ws.iter_rows():
            for cell in row:
                if cell.data_type == "f" and (ws.title, cell.coordinate) not in authorized:
                    cell.data_type = "s"
                    count += 1
    return count


def autosize_columns(ws, width, letter):
    merged = set()
    for rng in ws.merged_cells.ranges:
        for r in range(rng.min_row, rng.max_row + 1):
            for c in range(rng.min_col, rng.max_col + 1):
                merged.add((r, c))
    for c in range(1, width + 1):
        longest, allowance = 10, 0
        for r in range(1, min(ws.max_row, 250) + 1):
            if (r, c) in merged:
                continue
            cell = ws.cell(row=r, column=c)
            if cell.value is None:
                continue
            longest = max(longest, len(str(cell.value)))
            fmt = cell.number_format or ""
            allowance = max(allowance, 4 if "$" in fmt else 3 if "#,##" in fmt else 2 if "%" in fmt else 0)
        ws.column_dimensions[letter(c)].width = min(42, longest + allowance + 2)


def main():
    if len(sys.argv) != 3:
        fail(2, "xlsx_create_workbook expects exactly two internal arguments: JSON workbook spec and fixed output "
                "directory")
    raw = argument_text(sys.argv[1], 3, "Could not read JSON spec file: ")
    if len(raw.encode("utf-8", errors="replace")) > SPEC_CAP:
        fail(3, "JSON spec is larger than the 256 KB limit for a workbook spec")
    try:
        spec, repaired, note = load_workbook_spec(raw)
    except ValueError as exc:
        fail(4, str(exc))
    discrepancies, summary_warnings, summary_notes = check_common_summary(spec)
    xl = load_openpyxl(import_openpyxl)
    folder = Path(sys.argv[2]).absolute()
    warnings = []
    try:
        output, sheets = build_workbook(spec, folder, xl, warnings)
    except Exception as exc:
        fail(6, "Could not create workbook: " + str(exc))
    succeed({
        "output_path": str(output),
        "output_filename": output.name,
        "spreadsheets_dir": str(folder),
        "json_repaired": repaired,
        "repair_note": note,
        "summary_discrepancies": discrepancies,
        "sheets": sheets,
        "warnings": summary_warnings + summary_notes + warnings,
    })


if __name__ == "__main__":
    main()
