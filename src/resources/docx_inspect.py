"""Coralwing helper: a JSON outline of one Word document. Uses python-docx when it is installed, else a reader
of its own over the ZIP and XML."""
import json
import os
import re
import sys
import zipfile
import xml.etree.ElementTree as ET
from pathlib import Path

HELPER = "docx_inspect"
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


def cell_text(texts):
    parts = [t.strip() for t in texts if t.strip()]
    return " <br> ".join(parts)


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


class Outline:
    def __init__(self):
        self.paragraphs = self.table_count = 0
        self.headings, self.tables, self.styles = [], [], set()

    def paragraph(self, text, style, level):
        self.paragraphs += 1
        if style:
            self.styles.add(style)
        if level > 0 and text.strip() and len(self.headings) < 100:
            shown = text.strip()
            self.headings.append({"level": level, "text": shown if len(shown) <= 200 else shown[:200] + "..."})

    def table(self, rows, cols):
        self.table_count += 1
        if len(self.tables) < 100:
            self.tables.append({"rows": rows, "cols": cols})


def inspect_python_docx(docx, path, out):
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
            out.paragraph(paragraph.text, style or "", heading_level(style))
        elif child.tag == qn("w:tbl"):
            table = Table(child, document)
            rows = list(table.rows)
            out.table(len(rows), max((len(r.cells) for r in rows), default=0))
    try:
        sections = len(document.sections)
    except Exception:
        sections = 0
    try:
        images = len(document.inline_shapes) > 0
    except Exception:
        images = False
    return sections, images


def inspect_fallback(path, out):
    try:
        with zipfile.ZipFile(str(path)) as archive:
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
    for child in body:
        if child.tag == W + "p":
            style = attribute(child.find(W + "pPr/" + W + "pStyle"), "val") or ""
            out.paragraph(fallback_text(child), style, heading_level_from_style_id(style))
        elif child.tag == W + "tbl":
            rows = list(child.iter(W + "tr"))
            out.table(len(rows), max((len(r.findall(W + "tc")) for r in rows), default=0))
    sections = len(body.findall(W + "sectPr"))
    images = any(n.startswith("word/media/") for n in names)
    return sections, images


def main():
    if len(sys.argv) != 2:
        fail(2, "docx_inspect expects exactly one internal argument: input path")
    path = source_path(sys.argv[1])
    if path.suffix.lower() not in (".docx", ".docm"):
        fail(4, "Only .docx or .docm files are supported by docx_inspect", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "DOCX is larger than the first-phase 50 MB safety cap", path=str(path), file_size_bytes=size)
    docx, _ = load_package("python-docx", import_docx)
    out = Outline()
    if docx is not None:
        sections, images = inspect_python_docx(docx, path, out)
    else:
        sections, images = inspect_fallback(path, out)
    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "cwd": str(Path(os.getcwd()).absolute()),
        "file_size_bytes": size,
        "paragraph_count": out.paragraphs,
        "heading_count": len(out.headings),
        "headings": out.headings,
        "headings_truncated": len(out.headings) >= 100,
        "table_count": out.table_count,
        "tables": out.tables,
        "tables_truncated": len(out.tables) >= 100,
        "section_count": sections,
        "has_images": images,
        "styles_in_use": sorted(out.styles),
        "extractor": "builtin_zip_xml_fallback" if docx is None else "python-docx",
        "fallback_used": docx is None,
    })


if __name__ == "__main__":
    main()
