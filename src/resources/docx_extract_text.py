"""Coralwing helper: the text of one Word document (headings, lists, tables) as Markdown, written to the Word
folder. Uses python-docx when it is installed, else a reader of its own over the ZIP and XML."""
import errno
import json
import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path

HELPER = "docx_extract_text"
SIZE_CAP = 52428800
W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"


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


def import_docx():
    import docx
    return docx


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


def list_marker(style_name):
    name = (style_name or "").lower()
    if "list bullet" in name or "bulleted list" in name:
        return "- "
    if "list number" in name or "numbered list" in name:
        return "1. "
    if name.startswith("list paragraph"):
        return "- "
    return ""


def render_table(rows):
    width = max((len(r) for r in rows), default=0)
    if not rows or width == 0:
        return []
    padded = [r + [" "] * (width - len(r)) for r in rows]
    lines = ["| " + " | ".join(padded[0]) + " |", "|" + "|".join([" --- "] * width) + "|"]
    lines += ["| " + " | ".join(r) + " |" for r in padded[1:]]
    return lines + [""]


def cell_text(texts):
    parts = [t.strip().replace("|", "\\|") for t in texts if t.strip()]
    return " <br> ".join(parts) if parts else " "


class Writer:
    def __init__(self):
        self.lines = []
        self.blank = True
        self.paragraphs = self.headings = self.tables = 0

    def paragraph(self, text, level, marker):
        self.paragraphs += 1
        if level > 0 and text:
            self.headings += 1
            if not self.blank:
                self.lines.append("")
            self.lines += ["#" * level + " " + text, ""]
            self.blank = True
        elif marker and text:
            self.lines.append(marker + text)
            self.blank = False
        elif text:
            self.lines += [text, ""]
            self.blank = True
        elif not self.blank:
            self.lines.append("")
            self.blank = True

    def table(self, rows):
        self.tables += 1
        if not self.blank:
            self.lines.append("")
        self.lines += render_table(rows)
        self.blank = True


def walk_python_docx(docx, path, out):
    try:
        document = docx.Document(str(path))
    except Exception as exc:
        fail(6, "Could not open DOCX: " + str(exc), path=str(path))
    try:
        from docx.oxml.ns import qn
        from docx.table import Table
        from docx.text.paragraph import Paragraph
    except Exception as exc:
        fail(8, "python-docx internals not available: " + str(exc))
    for child in document.element.body.iterchildren():
        if child.tag == qn("w:p"):
            paragraph = Paragraph(child, document)
            style = paragraph.style.name if paragraph.style is not None else ""
            text = paragraph.text.replace("\x00", "").strip()
            out.paragraph(text, min(heading_level(style), 6), list_marker(style))
        elif child.tag == qn("w:tbl"):
            table = Table(child, document)
            rows = [[cell_text([p.text for p in cell.paragraphs]) for cell in row.cells] for row in table.rows]
            out.table(rows)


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


def attribute(node, name):
    return node.get(W + name, node.get(name)) if node is not None else None


def fallback_body(path):
    try:
        with zipfile.ZipFile(str(path)) as archive:
            if "word/document.xml" not in archive.namelist():
                fail(8, "DOCX fallback could not find word/document.xml", path=str(path))
            data = archive.read("word/document.xml")
            names = archive.namelist()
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


def fallback_style_id(paragraph):
    return attribute(paragraph.find(W + "pPr/" + W + "pStyle"), "val") or ""


def fallback_rows(table):
    rows = []
    for row in table.iter(W + "tr"):
        cells = [cell_text([fallback_text(p) for p in cell.iter(W + "p")]) for cell in row.findall(W + "tc")]
        if cells:
            rows.append(cells)
    return rows


def walk_fallback(path, out):
    body, _ = fallback_body(path)
    for child in body:
        if child.tag == W + "p":
            out.paragraph(fallback_text(child), heading_level_from_style_id(fallback_style_id(child)), "")
        elif child.tag == W + "tbl":
            out.table(fallback_rows(child))


def main():
    if len(sys.argv) != 3:
        fail(2, "docx_extract_text expects exactly two internal arguments: input path and fixed output directory")
    path = source_path(sys.argv[1])
    if path.suffix.lower() not in (".docx", ".docm"):
        fail(4, "Only .docx or .docm files are supported by docx_extract_text", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "DOCX is larger than the first-phase 50 MB safety cap", path=str(path), file_size_bytes=size)
    docx, _ = load_package("python-docx", import_docx)
    out = Writer()
    if docx is not None:
        walk_python_docx(docx, path, out)
    else:
        walk_fallback(path, out)
    fallback = docx is None
    folder = Path(sys.argv[2]).absolute()
    folder.mkdir(parents=True, exist_ok=True)
    output, handle = create_output_file(folder, safe_name(path.stem, "docx_extract_text") + "_extracted_text.md")
    lines = ["# Extracted DOCX Text: " + path.name, "",
             "Generated by Coralwing controlled Python backend (`docx_extract_text`).", ""]
    if fallback:
        lines += ["> Note: Used the built-in DOCX fallback extractor because `python-docx` is not installed. Text and "
                  "basic tables are extracted, but advanced Word formatting may be simplified.", ""]
    lines += ["## Summary", "", "- Input file: `%s`" % path, "- File size: %d bytes" % size]
    if fallback:
        lines.append("- Extractor: built-in ZIP/XML fallback")
    lines += ["", "## Content", ""] + out.lines
    text = "\n".join(lines).rstrip() + "\n"
    with handle:
        handle.write(text)
    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "output_path": str(output),
        "output_filename": output.name,
        "cwd": str(Path(os.getcwd()).absolute()),
        "word_dir": str(folder),
        "file_size_bytes": size,
        "paragraph_count": out.paragraphs,
        "heading_count": out.headings,
        "table_count": out.tables,
        "extracted_char_count": len(text),
        "extractor": "builtin_zip_xml_fallback" if fallback else "python-docx",
        "fallback_used": fallback,
    })


if __name__ == "__main__":
    main()
