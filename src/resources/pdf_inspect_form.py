"""Coralwing helper: the fillable AcroForm fields of one PDF form."""
import json
import os
import sys
from pathlib import Path

HELPER = "pdf_inspect_form"
SIZE_CAP = 52428800
MAX_FIELDS = 500
MAX_LINKS = 64
REQUIRED_FLAG, RADIO_FLAG, PUSH_FLAG, COMBO_FLAG = 2, 32768, 65536, 131072
MISSING = "Missing PDF form dependency: the Python package pypdf is not installed."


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


def import_pypdf():
    from pypdf import PdfReader
    return PdfReader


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


def main():
    if len(sys.argv) != 2:
        fail(2, "pdf_inspect_form expects exactly one internal argument: input path")
    path = source_path(sys.argv[1])
    if path.suffix.lower() != ".pdf":
        fail(4, "Only .pdf files are supported by pdf_inspect_form", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "PDF is larger than the first-phase 50 MB safety cap", path=str(path), file_size_bytes=size)
    PdfReader, details = load_package("pypdf", import_pypdf)
    if PdfReader is None:
        fail(8, MISSING, details=details)
    try:
        reader = PdfReader(str(path))
        if reader.is_encrypted:
            reader.decrypt("")
        page_count = len(reader.pages)
    except Exception as exc:
        fail(6, "Could not open PDF: " + str(exc), path=str(path))
    try:
        kind = form_kind(resolve(reader.trailer["/Root"]))
        if kind == "XFA":
            fail(10, "This PDF uses XFA forms (older Adobe LiveCycle format), not AcroForm. pdf_inspect_form and "
                     "pdf_fill_form do not support XFA. Common XFA examples: older IRS forms, some state DMV forms. "
                     "Re-saving the PDF in a recent Acrobat or printing-to-PDF often produces an "
                     "AcroForm-compatible copy.", input_path=str(path), page_count=page_count, form_type=kind,
                 extractor_module="pypdf")
        if kind == "None":
            fail(11, "This PDF does not contain any fillable form fields. It may be a flat document or a scanned "
                     "image.", input_path=str(path), page_count=page_count, form_type=kind, extractor_module="pypdf")
        entries, seen = {}, []
        for number, widget, field in widgets(reader.pages):
            name = qualified_name(field)
            if not name:
                continue
            if name not in seen:
                seen.append(name)
                if len(entries) >= MAX_FIELDS:
                    continue
                ftype = field_type(widget)
                entry = {"name": name, "type": ftype, "page": number,
                         "current_value": value_text(inherited(widget, "/V"), ftype),
                         "required": bool(int(inherited(widget, "/Ff") or 0) & REQUIRED_FLAG)}
                tooltip = inherited(widget, "/TU")
                if tooltip is not None and str(tooltip):
                    entry["tooltip"] = str(tooltip)
                if ftype in ("dropdown", "listbox"):
                    entry["options"] = options(widget)
                if ftype in ("checkbox", "radio"):
                    entry["on_states"] = []
                entries[name] = entry
            entry = entries.get(name)
            if entry is not None and "on_states" in entry:
                for state in on_states(widget):
                    if state not in entry["on_states"]:
                        entry["on_states"].append(state)
    except SystemExit:
        raise
    except Exception as exc:
        fail(6, "Could not read the form fields: " + str(exc), path=str(path))
    fields = list(entries.values())
    for entry in fields:
        if "on_states" in entry and not entry["on_states"]:
            del entry["on_states"]
    warnings = []
    if len(seen) > len(fields):
        warnings.append("Only the first 500 of %d fields are listed." % len(seen))
    if kind == "AcroForm+XFA":
        warnings.append("PDF carries both AcroForm and XFA dictionaries. Reading AcroForm fields; XFA-only fields will "
                        "not appear.")
    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "cwd": str(Path(os.getcwd()).absolute()),
        "file_size_bytes": size,
        "page_count": page_count,
        "form_type": kind,
        "field_count": len(fields),
        "total_fields_seen": len(seen),
        "fields": fields,
        "extractor_module": "pypdf",
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
