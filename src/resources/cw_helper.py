"""Coralwing helpers' shared module: what the document helper scripts have in common. The program installs
it beside them and checks it before every run, as it does each script; a script names itself with start()
before anything answers.

Answers: one JSON object on standard output, {"ok", "helper", ...}, and the exit code (2 wrong arguments,
4 wrong extension, 5 no such file, 6 unreadable, 7 over the size cap, 8 a package missing)."""
import csv
import errno
import io
import json
import os
import re
import stat
import sys
import zipfile
import xml.etree.ElementTree as ET
from itertools import zip_longest
from pathlib import Path

HELPER = None


def start(name):
    """Names the helper in every answer."""
    global HELPER
    HELPER = name


# ---- answers ------------------------------------------------------------------------------------------------

def emit(obj, code=0):
    sys.stdout.write(json.dumps(obj, indent=2, ensure_ascii=False) + "\n")
    sys.stdout.flush()
    sys.exit(code)


def fail(code, error, **extra):
    obj = {"ok": False, "helper": HELPER, "error": error}
    obj.update(extra)
    emit(obj, code)


def succeed(fields):
    """Answers "ok" true, "helper" and then fields in their order."""
    obj = {"ok": True, "helper": HELPER}
    obj.update(fields)
    emit(obj)


def working_folder():
    return str(Path(os.getcwd()).absolute())


def written(source, output):
    """The keys that open the answer of a script that wrote output from source."""
    return {"input_path": str(source), "output_path": str(output), "output_filename": output.name,
            "cwd": working_folder()}


# ---- arguments and sources -----------------------------------------------------------------------------------

def argument_text(arg, code, error):
    """The payload the program passed: "" stays "", "@" and a path name the argument file the program wrote
    (read as UTF-8). Payloads never arrive inline, so no text of the caller's can name a file here; anything
    else is a wrong internal argument (exit 2). When the argument file cannot be read, fail with code and
    error followed by the reason."""
    if arg == "":
        return arg
    if not arg.startswith("@"):
        fail(2, "%s expects its payload in an argument file written by Coralwing" % HELPER)
    try:
        with open(arg[1:], "r", encoding="utf-8") as handle:
            return handle.read()
    except Exception as exc:
        fail(code, error + str(exc))


def source_path(arg):
    path = Path(arg)
    if not path.is_absolute():
        path = Path(os.getcwd()).absolute() / path
    return path.resolve()


# The program opens the source once, checks the file it opened, and hands that descriptor down under this
# variable ("none": it found no regular file there). The helper then reads those bytes and never opens the
# name again, so a file swapped in after the check is not what it reads. Without the variable (a helper run
# by hand) the name is opened.
SOURCE_FD_VARIABLE = "CORALWING_HELPER_SOURCE_FD"
READ_FROM = {}


def readable(path):
    """Where the bytes of the source path are read: the checked descriptor when the program handed one."""
    return READ_FROM.get(str(path), str(path))


def open_source(path):
    """The source opened for binary reading (for readers that judge a name by its extension)."""
    return open(readable(path), "rb")


def source_file(arg, suffixes, wrong_type, cap, too_large):
    """The resolved source and its size, once its extension (one of suffixes, any case), its being a regular
    file and its size (at most cap bytes) have been checked: exits 4, 5 and 7."""
    path = source_path(arg)
    if path.suffix.lower() not in suffixes:
        fail(4, wrong_type, path=str(path))
    handed = os.environ.get(SOURCE_FD_VARIABLE)
    if handed is None:
        if not path.is_file():
            fail(5, "File not found", path=str(path))
        size = path.stat().st_size
    else:
        try:
            status = os.fstat(int(handed)) if handed.isdigit() else None
        except OSError:
            status = None
        if status is None or not stat.S_ISREG(status.st_mode):
            fail(5, "File not found", path=str(path))
        size = status.st_size
        READ_FROM[str(path)] = "/proc/self/fd/" + handed
    if size > cap:
        fail(7, too_large, path=str(path), file_size_bytes=size)
    return path, size


def csv_source(arg, wrong_type=None):
    return source_file(arg, (".csv", ".tsv"), wrong_type or "Only .csv and .tsv files are supported by " + HELPER,
                       10485760, "File is larger than the 10 MB limit for CSV and TSV input")


def xlsx_source(arg):
    return source_file(arg, (".xlsx",), "Only .xlsx files are supported by %s (no .xls, .xlsm with macros, or "
                       ".xlsb)" % HELPER, 52428800, "Workbook is larger than the 50 MB limit for workbook input")


def pdf_source(arg):
    return source_file(arg, (".pdf",), "Only .pdf files are supported by " + HELPER, 52428800,
                       "PDF is larger than the 50 MB limit for PDF input")


def docx_source(arg):
    return source_file(arg, (".docx", ".docm"), "Only .docx or .docm files are supported by " + HELPER, 52428800,
                       "DOCX is larger than the 50 MB limit for DOCX input")


# ---- packages -----------------------------------------------------------------------------------------------

def load_package(*candidates):
    """What the first importing candidate (label, importer) returns, tried again once with the user's
    site-packages folder on the path; None and the last six import errors when none imports."""
    errors = []

    def attempt():
        for label, importer in candidates:
            try:
                return importer()
            except Exception as exc:
                errors.append("%s: %s" % (label, exc))
        return None

    found = attempt()
    if found is not None:
        return found, errors
    try:
        import site
        user_site = getattr(site, "USER_SITE", None)
        if user_site and user_site not in sys.path:
            sys.path.append(user_site)
    except Exception as exc:
        errors.append("user-site enable failed: %s" % exc)
    return attempt(), errors[-6:]


def load_openpyxl(importer):
    """What importer takes from openpyxl; exit 8 with the install hint when openpyxl is missing."""
    found, details = load_package(("openpyxl", importer))
    if found is None:
        fail(8, "The openpyxl Python package is required for %s. Install it with: python3 -m pip install --user "
                "openpyxl (on Debian: apt install python3-openpyxl)" % HELPER, details=details)
    return found


# ---- output files --------------------------------------------------------------------------------------------

def safe_name(stem, fallback):
    name = re.sub(r"[^A-Za-z0-9._-]+", "_", stem).strip("._-")
    return name or fallback


def output_folder(arg):
    """The output folder the runner names, made absolute and created with its parents."""
    folder = Path(arg).absolute()
    folder.mkdir(parents=True, exist_ok=True)
    return folder


# A folder opened, or a file created new, never through a link.
FOLDER_FLAGS = os.O_RDONLY | os.O_DIRECTORY | os.O_NOFOLLOW | os.O_CLOEXEC
NEW_FILE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW | os.O_CLOEXEC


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
        return os.open(folder.name, FOLDER_FLAGS, dir_fd=parent_fd)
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
    try:
        for candidate in [name] + ["%s_%d%s" % (stem, n, suffix) for n in range(2, 1000)]:
            try:
                fd = os.open(candidate, NEW_FILE_FLAGS, 0o666, dir_fd=lane)
                break
            except FileExistsError:
                pass
        else:
            candidate = "%s_latest%s" % (stem, suffix)
            try:
                os.unlink(candidate, dir_fd=lane)
            except FileNotFoundError:
                pass
            fd = os.open(candidate, NEW_FILE_FLAGS, 0o666, dir_fd=lane)
    finally:
        os.close(lane)
    handle = os.fdopen(fd, "wb") if binary else os.fdopen(fd, "w", encoding="utf-8", newline="\n")
    return folder / candidate, handle


def save_output(output, handle, write):
    """write(handle), then closes it; when that fails, the half-written output is removed and the failure
    raised."""
    try:
        with handle:
            write(handle)
    except Exception:
        try:
            output.unlink()
        except OSError:
            pass
        raise


# ---- reports -------------------------------------------------------------------------------------------------

def md_cell(value):
    text = str(value).replace("\r", " ").replace("\n", " ").replace("|", "\\|")
    return text[:77] + "..." if len(text) > 80 else text


def md_table(headers, rows):
    lines = ["| " + " | ".join(md_cell(h) for h in headers) + " |",
             "| " + " | ".join("---" for _ in headers) + " |"]
    for row in rows:
        lines.append("| " + " | ".join(md_cell(c) for c in row) + " |")
    return lines


def column_names(header, width):
    """The stripped header cells, "column_N" where one is blank or missing."""
    names = []
    for i in range(width):
        cell = header[i] if i < len(header) else ""
        text = str(cell).strip() if cell is not None else ""
        names.append(text or "column_%d" % (i + 1))
    return names


def column_stats(rows, i, number, unknown=lambda cell: False):
    """(filled, blank, unknown, numbers) over column i of rows, a missing cell counted as blank: a cell for
    which unknown holds is neither filled nor blank; number gives a filled cell's number or None."""
    filled = blank = unknowns = 0
    values = []
    for row in rows:
        cell = row[i] if i < len(row) else ""
        if unknown(cell):
            unknowns += 1
        elif cell is None or (isinstance(cell, str) and not cell.strip()):
            blank += 1
        else:
            filled += 1
            value = number(cell)
            if value is not None:
                values.append(value)
    return filled, blank, unknowns, values


def numeric_summary(column, values, filled):
    """The summary of a column whose numbers are at least 80 % of its filled cells, else None."""
    if not values or len(values) < 0.80 * max(filled, 1):
        return None
    return {
        "column": column,
        "count": len(values),
        "sum": round(sum(values), 6),
        "min": round(min(values), 6),
        "max": round(max(values), 6),
        "average": round(sum(values) / len(values), 6),
    }


# ---- CSV -----------------------------------------------------------------------------------------------------

def decode_text(path):
    with open_source(path) as handle:
        data = handle.read()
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


class CsvSource:
    """A .csv or .tsv source decoded, with its delimiter and the reading warnings."""

    def __init__(self, path):
        self.path = path
        self.text, self.encoding, self.size = decode_text(path)
        self.warnings = []
        self.delimiter, self.dialect = pick_delimiter(self.text, path.suffix.lower(), self.warnings)

    def facts(self):
        return {"file_size_bytes": self.size, "encoding": self.encoding, "delimiter": self.delimiter,
                "dialect": self.dialect}

    def records(self, newline):
        """The records, lines split as io.StringIO splits them with newline; a reader error is exit 6."""
        try:
            yield from csv.reader(io.StringIO(self.text, newline=newline), delimiter=self.delimiter)
        except csv.Error as exc:
            fail(6, "CSV parse failed: " + str(exc), path=str(self.path))


# ---- XLSX ----------------------------------------------------------------------------------------------------

_FORMULA_ELEMENT = re.compile(rb"<(?:[A-Za-z_][A-Za-z0-9_.\-]*:)?f[\s>/]")


def import_loader():
    from openpyxl import load_workbook
    return load_workbook


def workbook_has_formulas(path):
    # Cheap pre-scan so a formula-free workbook is read once; any doubt means "has formulas".
    try:
        with zipfile.ZipFile(readable(path)) as archive:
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


def open_workbooks(path, unread):
    """The workbook's cached values and, when it holds formulas, its formulas (read-only), with the warnings
    so far: when the formulas cannot be read, one that says formulas without cached values may <unread>.
    Exits 8 and 6."""
    load_workbook = load_openpyxl(import_loader)
    try:
        values = load_workbook(open_source(path), read_only=True, data_only=True)
    except Exception as exc:
        fail(6, "Could not open workbook: " + str(exc), path=str(path))
    warnings = []
    formulas = None
    if workbook_has_formulas(path):
        try:
            formulas = load_workbook(open_source(path), read_only=True, data_only=False)
        except Exception as exc:
            warnings.append("Could not read formula metadata; formulas without cached values may %s: %s"
                            % (unread, exc))
    return values, formulas, warnings


def workbook_sheets(values, formulas, warnings):
    """(name, quoted name, values sheet, formulas sheet or None) of every sheet that opens; a warning for
    one that does not."""
    for name in values.sheetnames:
        qname = '"%s"' % name
        try:
            sheet = values[name]
            formula_sheet = formulas[name] if formulas is not None else None
        except Exception as exc:
            warnings.append("Could not open sheet %s: %s" % (qname, exc))
            continue
        yield name, qname, sheet, formula_sheet


def workbook_answer(size, sheets, warnings):
    """The closing keys of the answer of a script that read a workbook."""
    return {"file_size_bytes": size, "sheet_count": len(sheets), "sheets": sheets, "warnings": warnings}


def close_workbooks(*books):
    for book in books:
        try:
            if book is not None:
                book.close()
        except Exception:
            pass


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


# ---- PDF -----------------------------------------------------------------------------------------------------

MAX_LINKS = 64
REQUIRED_FLAG, RADIO_FLAG, PUSH_FLAG, COMBO_FLAG = 2, 32768, 65536, 131072


def load_pypdf(importer):
    """What importer takes from pypdf; exit 8 when pypdf is missing."""
    found, details = load_package(("pypdf", importer))
    if found is None:
        fail(8, "Missing PDF form dependency: the Python package pypdf is not installed.", details=details)
    return found


def open_pdf(PdfReader, path):
    """The reader, decrypted with the empty password when encrypted, and its pages; exit 6 when any of it
    fails."""
    try:
        reader = PdfReader(readable(path))
        if reader.is_encrypted:
            reader.decrypt("")
        return reader, list(reader.pages)
    except Exception as exc:
        fail(6, "Could not open PDF: " + str(exc), path=str(path))


def resolve(obj):
    return obj.get_object() if hasattr(obj, "get_object") else obj


def name_text(value):
    text = str(value)
    return text[1:] if text.startswith("/") else text


def inherited(node, key):
    links = 0
    while node is not None and links <= MAX_LINKS:
        if key in node:
            return resolve(node[key])
        node = resolve(node.get("/Parent")) if "/Parent" in node else None
        links += 1
    return None


def qualified_name(field):
    parts, node, links = [], field, 0
    while node is not None and links <= MAX_LINKS:
        if "/T" in node:
            parts.append(str(resolve(node["/T"])))
        node = resolve(node.get("/Parent")) if "/Parent" in node else None
        links += 1
    return ".".join(reversed(parts))


def field_type(widget):
    kind = inherited(widget, "/FT")
    flags = int(inherited(widget, "/Ff") or 0)
    if kind == "/Tx":
        return "text"
    if kind == "/Btn":
        return "button" if flags & PUSH_FLAG else "radio" if flags & RADIO_FLAG else "checkbox"
    if kind == "/Ch":
        return "dropdown" if flags & COMBO_FLAG else "listbox"
    if kind == "/Sig":
        return "signature"
    return "unknown"


def on_states(widget):
    try:
        normal = resolve(resolve(widget["/AP"])["/N"])
        return [name_text(k) for k in normal.keys() if name_text(k).lower() != "off"]
    except Exception:
        return []


def options(widget):
    result = []
    for entry in resolve(inherited(widget, "/Opt")) or []:
        entry = resolve(entry)
        if isinstance(entry, list) and entry:
            entry = resolve(entry[0])
        result.append(str(entry))
    return result


def form_kind(root):
    form = resolve(root.get("/AcroForm")) if "/AcroForm" in root else None
    if form is None:
        return "None"
    fields = resolve(form.get("/Fields")) if "/Fields" in form else None
    has_fields = bool(fields) and len(fields) > 0
    if has_fields and "/XFA" not in form:
        return "AcroForm"
    if has_fields:
        return "AcroForm+XFA"
    if "/XFA" in form:
        return "XFA"
    return "None"


def widgets(pages):
    """(page number, widget, terminal field) over all pages in order."""
    for number, page in enumerate(pages, start=1):
        for annot in resolve(page.get("/Annots")) or []:
            widget = resolve(annot)
            if widget.get("/Subtype") != "/Widget":
                continue
            field = widget if "/T" in widget else resolve(widget.get("/Parent")) if "/Parent" in widget else widget
            yield number, widget, field


def value_text(value, kind):
    if value is None:
        return ""
    if isinstance(value, list):
        return ", ".join(name_text(resolve(v)) for v in value)
    return name_text(value) if kind in ("checkbox", "radio") else str(value)


# ---- DOCX ----------------------------------------------------------------------------------------------------

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


def import_docx():
    import docx
    return docx


def read_docx(path, out, with_python_docx, fallback):
    """with_python_docx(docx, path, out) when python-docx imports, else fallback(path, out): what it returns,
    and whether the fallback read the document."""
    docx, _ = load_package(("python-docx", import_docx))
    if docx is None:
        return fallback(path, out), True
    return with_python_docx(docx, path, out), False


def python_docx_body(docx, path):
    """The document opened with python-docx (exit 6 when it cannot be) and the blocks of its body in order:
    (paragraph, its style name) for a paragraph, (table, None) for a table."""
    try:
        document = docx.Document(readable(path))
    except Exception as exc:
        fail(6, "Could not open DOCX: " + str(exc), path=str(path))
    try:
        from docx.oxml.ns import qn
        from docx.table import Table
        from docx.text.paragraph import Paragraph
    except Exception as exc:
        fail(8, "python-docx internals not available: " + str(exc))
    blocks = []
    for child in document.element.body.iterchildren():
        if child.tag == qn("w:p"):
            paragraph = Paragraph(child, document)
            blocks.append((paragraph, paragraph.style.name if paragraph.style is not None else ""))
        elif child.tag == qn("w:tbl"):
            blocks.append((Table(child, document), None))
    return document, blocks


def heading_level(style_name):
    name = (style_name or "").strip().lower()
    if name == "title":
        return 1
    if name == "subtitle":
        return 2
    match = re.fullmatch(r"heading\s+([1-9])", name)
    return int(match.group(1)) if match else 0


def heading_level_from_style_id(style_id):
    key = re.sub(r"[^a-z0-9]", "", (style_id or "").lower())
    if key == "title":
        return 1
    if key == "subtitle":
        return 2
    match = re.fullmatch(r"heading([1-9])", key)
    return min(int(match.group(1)), 6) if match else 0


def fallback_body(path):
    """The body element of word/document.xml read without python-docx, and the archive's member names;
    exit 8 when either cannot be read."""
    try:
        with zipfile.ZipFile(readable(path)) as archive:
            names = archive.namelist()
            if "word/document.xml" not in names:
                fail(8, "DOCX fallback could not find word/document.xml", path=str(path))
            data = archive.read("word/document.xml")
    except SystemExit:
        raise
    except Exception as exc:
        fail(8, "DOCX fallback could not open ZIP/XML content: " + str(exc), path=str(path))
    try:
        root = ET.fromstring(data)
    except Exception as exc:
        fail(8, "DOCX fallback could not parse document XML: " + str(exc), path=str(path))
    body = root.find(W + "body")
    if body is None:
        fail(8, "DOCX fallback could not locate document body", path=str(path))
    return body, names


def fallback_text(element):
    parts = []
    for node in element.iter():
        if node.tag == W + "t":
            parts.append(node.text or "")
        elif node.tag == W + "tab":
            parts.append("\t")
        elif node.tag in (W + "br", W + "cr"):
            parts.append("\n")
    return "".join(parts).strip()


def fallback_style_id(paragraph):
    style = paragraph.find(W + "pPr/" + W + "pStyle")
    return (style.get(W + "val", style.get("val")) if style is not None else None) or ""


# ---- ZIP -----------------------------------------------------------------------------------------------------

EXECUTABLE = {".exe", ".dll", ".bat", ".cmd", ".com", ".scr", ".msi", ".ps1", ".psm1", ".vbs", ".vbe", ".js", ".jse",
              ".jar", ".sh", ".app", ".lnk"}


def zip_source(arg, too_large):
    """The resolved .zip source and its size (at most 1 GiB), once it is known to be a ZIP archive."""
    path, size = source_file(arg, (".zip",), "Only .zip files are supported by " + HELPER, 1073741824, too_large)
    if not zipfile.is_zipfile(readable(path)):
        fail(6, "Not a valid ZIP archive (bad signature or unsupported variant)", path=str(path),
             file_size_bytes=size)
    return path, size


def is_encrypted(info):
    return bool(info.flag_bits & 0x1) or info.compress_type == 99


def is_symlink(info):
    return (info.external_attr >> 16) & 0o170000 == 0o120000


def extension(name):
    leaf = name.replace("\\", "/").rsplit("/", 1)[-1]
    return "." + leaf.rsplit(".", 1)[-1].lower() if "." in leaf else ""
