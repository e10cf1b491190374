"""Coralwing helper: one PDF form filled from a JSON map of field names to values, written to the Filled Forms
folder. The whole map is validated before anything is written."""
import json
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
from cw_helper import (argument_text, create_output_file, fail, field_type, form_kind, inherited, load_pypdf, on_states,
                       open_pdf, options, output_folder, pdf_source, qualified_name, resolve, safe_name, save_output,
                       start, succeed, value_text, widgets, written)

start("pdf_fill_form")


def import_pypdf():
    import pypdf
    from pypdf.generic import BooleanObject, NameObject, TextStringObject
    return pypdf, NameObject, TextStringObject, BooleanObject


def collect_fields(pages):
    fields = {}
    for number, widget, field in widgets(pages):
        name = qualified_name(field)
        if not name:
            continue
        entry = fields.get(name)
        if entry is None:
            entry = {"type": field_type(widget), "page": number, "on_states": [], "options": [], "widgets": 0}
            fields[name] = entry
        entry["widgets"] += 1
        if entry["type"] in ("checkbox", "radio"):
            for state in on_states(widget):
                if state not in entry["on_states"]:
                    entry["on_states"].append(state)
        if entry["type"] in ("dropdown", "listbox") and not entry["options"]:
            entry["options"] = options(widget)
    return fields


def suggestions(name, names):
    lower = name.lower()
    picks = [n for n in names if n.lower() == lower and n != name]
    for n in names:
        if len(picks) >= 3:
            break
        if n not in picks and n != name and (lower in n.lower() or n.lower() in lower):
            picks.append(n)
    if len(picks) < 3:
        chars = set(lower)
        rest = [n for n in names if n not in picks and n != name and chars & set(n.lower())]
        rest.sort(key=lambda n: n, reverse=True)
        rest.sort(key=lambda n: (-len(chars & set(n.lower())), abs(len(n) - len(name))))
        picks += rest[:3 - len(picks)]
    return picks[:3]


def resolve_value(info, value):
    """(resolved value, None) or (None, reason)."""
    kind = info["type"]
    states = info["on_states"]
    if kind == "text":
        if value is None:
            return "", None
        if isinstance(value, bool):
            return ("true" if value else "false"), None
        return str(value), None
    if kind == "checkbox":
        first = states[0] if states else "Yes"
        if value is True:
            return first, None
        if value is False or value is None or (isinstance(value, str) and not value.strip()):
            return "Off", None
        text = str(value).strip()
        if text in states:
            return text, None
        if text.lower() in ("off", "false", "no", "0", "unchecked", "no_"):
            return "Off", None
        if text.lower() in ("true", "yes", "1", "checked", "on"):
            return first, None
        for state in states:
            if state.lower() == text.lower():
                return state, None
        return None, "Invalid checkbox value %r. Use true/false, or one of: %r." % (value, states + ["Off"])
    if kind == "radio":
        if isinstance(value, bool):
            return None, ("Radio fields cannot be set with a boolean. Pass the on-state string of the option you "
                          "want to select.")
        text = "" if value is None else str(value).strip()
        if not text or text.lower() == "off":
            return "Off", None
        if text in states:
            return text, None
        for state in states:
            if state.lower() == text.lower():
                return state, None
        return None, 'Invalid radio value %r. Valid on-states for this group: %r, or "Off" to deselect.' % (
            value, states)
    if kind in ("dropdown", "listbox"):
        text = "" if value is None else str(value)
        if text == "":
            return "", None
        if text in info["options"]:
            return text, None
        for option in info["options"]:
            if option.lower() == text.lower():
                return option, None
        return None, "Invalid %s value %r. Valid options: %r." % (kind, value, info["options"])
    if kind == "signature":
        return None, "Signature fields cannot be filled by pdf_fill_form. They require an actual signing workflow."
    return None, "Field type %r is not supported for filling." % kind


def appearances(widget):
    """The widget's stored appearances by key (/N, /R, /D), each as its stream's bytes."""
    table = resolve(widget.get("/AP")) if "/AP" in widget else None
    result = {}
    for key in (table or {}).keys():
        entry = resolve(table[key])
        try:
            result[key] = entry.get_data() if hasattr(entry, "get_data") else repr(entry)
        except Exception:
            result[key] = None
    return result


def answers_to(widget, field):
    """The names by which the library's form update may match a widget: its field's qualified name and the
    partial names of the widget and of its parent."""
    names = {qualified_name(field)}
    for node in (widget, resolve(widget.get("/Parent")) if "/Parent" in widget else None):
        if node is not None and "/T" in node:
            names.add(str(resolve(node["/T"])))
    return names


def refresh_appearances(writer, page, values, NameObject, TextStringObject):
    """values: the text and choice fields of this page whose value changed, by qualified name. Their
    widgets get the appearance the library's form update draws where the installed pypdf draws one; every
    appearance left as it was is removed, so no viewer keeps showing the old value (NeedAppearances asks
    viewers to draw the field from its value instead)."""
    on_page = [(widget, field, qualified_name(field)) for _, widget, field in widgets([page])]
    before = [appearances(widget) if name in values else None for widget, field, name in on_page]
    # The update matches by qualified or partial name: it gets only names no other field here answers to.
    ours = {name: value for name, value in values.items()
            if all(own == name for widget, field, own in on_page if name in answers_to(widget, field))}
    if ours:
        try:
            writer.update_page_form_field_values(page, ours)
        except Exception:
            pass  # nothing drawn: the stale appearances go below
    for (widget, field, name), old in zip(on_page, before):
        if name not in values:
            continue
        field[NameObject("/V")] = TextStringObject(values[name])
        now = appearances(widget)
        stale = [key for key in now if key in old and now[key] == old[key]]
        if "/AP" in widget and ("/N" not in now or "/N" in stale):
            del widget["/AP"]
        elif stale:
            table = resolve(widget["/AP"])
            for key in stale:
                del table[key]


def main():
    if len(sys.argv) != 4:
        fail(2, "pdf_fill_form expects exactly three internal arguments: input path, JSON field map, fixed output "
                "directory")
    map_text = argument_text(sys.argv[2], 12, "Could not read field-map JSON file: ")
    path, _ = pdf_source(sys.argv[1])
    try:
        field_map = json.loads(map_text)
    except ValueError as exc:
        fail(12, "Could not parse field map as JSON: " + str(exc), received=map_text[:400])
    if not isinstance(field_map, dict):
        fail(13, "Field map must be a JSON object {field_name: value, ...}", received_type=type(field_map).__name__)
    if not field_map:
        fail(14, "Field map is empty -- nothing to fill. Provide at least one {field_name: value} entry.")
    pypdf, NameObject, TextStringObject, BooleanObject = load_pypdf(import_pypdf)
    reader, _ = open_pdf(pypdf.PdfReader, path)
    kind = form_kind(resolve(reader.trailer["/Root"]))
    if kind == "XFA":
        fail(10, "This PDF uses XFA forms (older Adobe LiveCycle format), not AcroForm. pdf_fill_form does not support "
                 "XFA. Re-saving the PDF in a recent Acrobat or printing-to-PDF often produces an AcroForm-compatible "
                 "copy.", input_path=str(path), form_type=kind)
    if kind == "None":
        fail(11, "This PDF does not contain any fillable form fields. There is nothing for pdf_fill_form to fill.",
             input_path=str(path), form_type=kind)

    known = collect_fields(reader.pages)
    plan, problems = {}, []
    for name, value in field_map.items():
        if name not in known:
            problem = {"field": name, "reason": "Field name not found in this PDF."}
            hints = suggestions(name, list(known))
            if hints:
                problem["did_you_mean"] = hints
            problems.append(problem)
            continue
        resolved, reason = resolve_value(known[name], value)
        if reason is not None:
            problems.append({"field": name, "reason": reason})
        else:
            plan[name] = (resolved, value)
    if problems:
        fail(15, "Field map validation failed. No changes were written. Fix every entry below and try again.",
             input_path=str(path), form_type=kind, validation_errors=problems, extractor_module="pypdf")

    warnings, filled, done, changed, redraw = [], [], set(), set(), {}
    try:
        try:
            writer = pypdf.PdfWriter(clone_from=reader)
        except TypeError:
            writer = pypdf.PdfWriter()
            writer.clone_reader_document_root(reader)
        for number, widget, field in widgets(writer.pages):
            name = qualified_name(field)
            if name not in plan:
                continue
            resolved, original = plan[name]
            ftype = known[name]["type"]
            if ftype in ("checkbox", "radio"):
                state = "/" + resolved if resolved != "Off" else "/Off"
                own = ["/" + s for s in on_states(widget)]
                widget[NameObject("/AS")] = NameObject(state if state in own else "/Off")
                field[NameObject("/V")] = NameObject(state)
            else:
                if name not in done and value_text(inherited(field, "/V"), ftype) != resolved:
                    changed.add(name)
                if name in changed:
                    redraw.setdefault(number, {})[name] = resolved
                field[NameObject("/V")] = TextStringObject(resolved)
            if name not in done:
                done.add(name)
                shown = resolved if len(resolved) <= 200 else resolved[:200] + "..."
                filled.append({"field": name, "type": ftype, "page": number, "value_written": shown,
                               "original_input": original})
        pages = list(writer.pages)
        for number, values in redraw.items():
            refresh_appearances(writer, pages[number - 1], values, NameObject, TextStringObject)
        root = resolve(writer._root_object)
        form = resolve(root["/AcroForm"])
        form[NameObject("/NeedAppearances")] = BooleanObject(True)
        if kind == "AcroForm+XFA" and "/XFA" in form:
            del form["/XFA"]
            warnings.append("This PDF also carried an XFA form. The filled copy keeps only the AcroForm fields (what "
                            "Preview, browsers and Acrobat then show).")
    except Exception as exc:
        fail(16, "Failed during field update: " + str(exc), input_path=str(path),
             fields_processed_before_failure=len(filled))
    missing = [n for n in plan if n not in done]
    if missing:
        fail(18, "Some validated fields could not be located on the second walk: " + ", ".join(missing),
             input_path=str(path))
    folder = output_folder(sys.argv[3])
    output, handle = create_output_file(folder, safe_name(path.stem, "pdf_fill_form") + "_filled.pdf", binary=True)
    try:
        save_output(output, handle, writer.write)
    except Exception as exc:
        fail(17, "Failed to save filled PDF: " + str(exc), input_path=str(path), output_path=str(output))
    succeed({
        **written(path, output),
        "filled_forms_dir": str(folder),
        "form_type": kind,
        "fields_filled": len(filled),
        "fields": filled,
        "output_size_bytes": output.stat().st_size,
        "extractor_module": "pypdf",
        "warnings": warnings,
    })


if __name__ == "__main__":
    main()
