"""Coralwing helper: an .xlsx workbook made from one .csv or .tsv file, written to the Spreadsheets folder."""
import csv
import io
import errno
import json
import os
import re
import sys
from pathlib import Path

HELPER = "csv_to_xlsx"
SIZE_CAP = 10485760
MAX_ROWS = 100000
EXCEL_MAX_COLUMNS = 16384
INSTALL_HINT = ("The openpyxl Python package is required for csv_to_xlsx. Install it with: "
                "python3 -m pip install --user openpyxl (on Debian: apt install python3-openpyxl)")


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
    path = source_path(sys.argv[1])
    if path.suffix.lower() not in (".csv", ".tsv"):
        fail(4, "Only .csv and .tsv files are supported by csv_to_xlsx", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "File is larger than the first-phase 10 MB safety cap", path=str(path), file_size_bytes=size)

    package, details = load_package("openpyxl", import_openpyxl)
    if package is None:
        fail(8, INSTALL_HINT, details=details)
    Workbook, Font, get_column_letter = package

    text, encoding, size = decode_text(path)
    warnings = []
    delimiter, dialect = pick_delimiter(text, path.suffix.lower(), warnings)
    records = []
    try:
        for record in csv.reader(io.StringIO(text, newline=None), delimiter=delimiter):
            if len(record) > EXCEL_MAX_COLUMNS:
                fail(9, "CSV has more columns than Excel supports", columns=len(record),
                     excel_max_columns=EXCEL_MAX_COLUMNS)
            if len(records) >= MAX_ROWS:
                warnings.append("Stopped writing after 100000 rows.")
                break
            records.append(record)
    except csv.Error as exc:
        fail(6, "CSV parse failed: " + str(exc), path=str(path))

    folder = Path(sys.argv[2]).absolute()
    folder.mkdir(parents=True, exist_ok=True)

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
        with handle:
            workbook.save(handle)
    except Exception as exc:
        try:
            output.unlink()
        except OSError:
            pass
        fail(10, "Could not save workbook: " + str(exc), output_path=str(output))

    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "output_path": str(output),
        "output_filename": output.name,
        "cwd": str(Path(os.getcwd()).absolute()),
        "spreadsheets_dir": str(folder),
        "file_size_bytes": size,
        "encoding": encoding,
        "delimiter": delimiter,
        "dialect": dialect,
        "rows_written": len(records),
        "row_count_exact": len(records) < MAX_ROWS,
        "column_count_max": column_max,
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
