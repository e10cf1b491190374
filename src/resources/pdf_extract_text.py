"""Coralwing helper: the text of every page of one PDF (and its filled form values) as Markdown, written to
the PDFs folder."""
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
from cw_helper import (RADIO_FLAG, create_output_file, fail, load_package, name_text, open_pdf, output_folder,
                       pdf_source, safe_name, start, succeed, written)

start("pdf_extract_text")
MAX_PAGES = 500
MAX_FIELDS = 500


def pypdf_reader():
    from pypdf import PdfReader
    return PdfReader, "pypdf"


def pypdf2_reader():
    from PyPDF2 import PdfReader
    return PdfReader, "PyPDF2"


def clean(text):
    return str(text).replace("\r\n", "\n").replace("\r", "\n").replace("\x00", "")


def describe_field(field):
    kind, flags, value = field.get("/FT"), int(field.get("/Ff", 0) or 0), field.get("/V")
    if kind == "/Btn":
        state = name_text(value) if value is not None else ""
        if flags & RADIO_FLAG:
            if not state or state.lower() == "off":
                return "radio", "nothing selected", False
            return "radio", "selected: " + state, True
        if not state or state.lower() == "off":
            return "checkbox", "unchecked", False
        return "checkbox", "checked (%s)" % state, True
    if kind == "/Sig":
        return ("signature", "signed", True) if value is not None else ("signature", "not signed", False)
    if kind == "/Ch":
        if isinstance(value, list):
            names = [name_text(v) for v in value]
            return "choice", ", ".join(names) if names else "(empty)", bool(names)
        text = name_text(value) if value is not None else ""
        return "choice", text if text else "(empty)", bool(text)
    text = str(value) if value is not None else ""
    return "text", text if text.strip() else "(empty)", bool(text.strip())


def md_escape(text):
    return str(text).replace("|", "\\|").replace("\n", "<br>")


def main():
    if len(sys.argv) != 3:
        fail(2, "pdf_extract_text expects exactly two internal arguments: input path and fixed output directory")
    path, size = pdf_source(sys.argv[1])
    found, details = load_package(("pypdf", pypdf_reader), ("PyPDF2", pypdf2_reader))
    if not found:
        fail(8, "Missing PDF text extraction dependency. Install pypdf with: python3 -m pip install --user pypdf "
                "(on Debian: apt install python3-pypdf)", details=details)
    PdfReader, module = found
    reader, pages = open_pdf(PdfReader, path)
    page_count = len(pages)

    warnings = []
    if page_count > MAX_PAGES:
        warnings.append("Only extracted the first 500 pages out of %d." % page_count)
    texts = []
    for number, page in enumerate(pages[:MAX_PAGES], start=1):
        try:
            text = page.extract_text() or ""
        except Exception as exc:
            text = ""
            warnings.append("Page %d: text extraction failed: %s" % (number, exc))
        texts.append(text.strip().replace("\x00", ""))

    fields = []
    try:
        getter = getattr(reader, "get_fields", None) or getattr(reader, "getFields")
        raw_fields = getter() or {}
    except Exception as exc:
        warnings.append("Could not read form fields: %s" % exc)
        raw_fields = {}
    for name, field in raw_fields.items():
        if "/FT" not in field and "/V" not in field:
            continue
        if len(fields) >= MAX_FIELDS:
            warnings.append("Only the first 500 form fields are listed.")
            break
        kind, value, filled = describe_field(field)
        fields.append({"name": name, "type": kind, "value": clean(value), "filled": filled})
    filled_count = sum(1 for f in fields if f["filled"])
    if fields:
        warnings.append('This PDF has %d interactive form field(s) (%d filled). Their values are NOT part of the page '
                        'text; they are listed in the "Form fields" section and form_fields. Use those values when '
                        'answering about what was entered in the form.' % (len(fields), filled_count))
    chars = sum(len(t) for t in texts)
    if chars == 0 and filled_count == 0:
        fail(9, "No extractable text found. This may be a scanned/image-only PDF. OCR is not supported yet.",
             input_path=str(path), page_count=page_count, extractor_module=module, warnings=warnings)

    folder = output_folder(sys.argv[2])
    output, handle = create_output_file(folder, safe_name(path.stem, "pdf_extract_text") + "_extracted_text.md")
    with_text = sum(1 for t in texts if t)
    lines = ["# Extracted PDF Text: " + path.name, "",
             "Generated by Coralwing controlled Python backend (`pdf_extract_text`).", "", "## Summary", "",
             "- Input file: `%s`" % path, "- Output file: `%s`" % output, "- File size: %d bytes" % size,
             "- Pages in PDF: %d" % page_count, "- Pages extracted: %d" % len(texts),
             "- Pages with text: %d" % with_text, "- Extracted characters: %d" % chars, "- Extractor: " + module,
             "", "## Text", ""]
    for number, text in enumerate(texts, start=1):
        lines += ["--- Page %d ---" % number, "", text or "[No extractable text on this page]", ""]
    if fields:
        lines += ["## Form fields", "", "Values entered in the interactive form (not part of the page text above).",
                  "", "| Field | Type | Value |", "| --- | --- | --- |"]
        lines += ["| %s | %s | %s |" % (md_escape(f["name"]), f["type"], md_escape(f["value"])) for f in fields]
        lines.append("")
    if warnings:
        lines += ["## Warnings", ""] + ["- " + w for w in warnings] + [""]
    with handle:
        handle.write("\n".join(lines))
    succeed({
        **written(path, output),
        "pdfs_dir": str(folder),
        "file_size_bytes": size,
        "page_count": page_count,
        "pages_extracted": len(texts),
        "pages_with_text": with_text,
        "extracted_char_count": chars,
        "extractor_module": module,
        "form_field_count": len(fields),
        "form_fields_filled": filled_count,
        "form_fields": fields[:100],
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
