"""Coralwing helper: a JSON outline of one Word document. Uses python-docx when it is installed, else a reader
of its own over the ZIP and XML."""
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
from cw_helper import (W, docx_source, fail, fallback_body, fallback_style_id, fallback_text, heading_level,
                       heading_level_from_style_id, python_docx_body, read_docx, start, succeed, working_folder)

start("docx_inspect")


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
    document, blocks = python_docx_body(docx, path)
    for block, style in blocks:
        if style is None:
            rows = list(block.rows)
            out.table(len(rows), max((len(r.cells) for r in rows), default=0))
        else:
            out.paragraph(block.text, style or "", heading_level(style))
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
    body, names = fallback_body(path)
    for child in body:
        if child.tag == W + "p":
            style = fallback_style_id(child)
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
    path, size = docx_source(sys.argv[1])
    out = Outline()
    (sections, images), fallback = read_docx(path, out, inspect_python_docx, inspect_fallback)
    succeed({
        "input_path": str(path),
        "cwd": working_folder(),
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
        "extractor": "builtin_zip_xml_fallback" if fallback else "python-docx",
        "fallback_used": fallback,
    })


if __name__ == "__main__":
    main()
