"""Coralwing helper: the fillable AcroForm fields of one PDF form."""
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
from cw_helper import (REQUIRED_FLAG, fail, field_type, form_kind, inherited, load_pypdf, on_states, open_pdf, options,
                       pdf_source, qualified_name, resolve, start, succeed, value_text, widgets, working_folder)

start("pdf_inspect_form")
MAX_FIELDS = 500


def import_pypdf():
    from pypdf import PdfReader
    return PdfReader


def main():
    if len(sys.argv) != 2:
        fail(2, "pdf_inspect_form expects exactly one internal argument: input path")
    path, size = pdf_source(sys.argv[1])
    reader, pages = open_pdf(load_pypdf(import_pypdf), path)
    page_count = len(pages)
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
    succeed({
        "input_path": str(path),
        "cwd": working_folder(),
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
