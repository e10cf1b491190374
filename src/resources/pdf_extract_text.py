"""Coralwing helper: the text of every page of one PDF (and its filled form values) as Markdown, written to
the PDFs folder."""
import errno
import json
import os
import re
import sys
from pathlib import Path

HELPER = "pdf_extract_text"
SIZE_CAP = 52428800
MAX_PAGES = 500
MAX_FIELDS = 500
RADIO_FLAG = 32768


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


def load_reader():
    """The reader class of pypdf, else of PyPDF2, retried once with the user site-packages folder."""
    errors = []

    def attempt():
        try:
            from pypdf import PdfReader
            return PdfReader, "pypdf"
        except Exception as exc:
            errors.append("pypdf: %s" % exc)
        try:
            from PyPDF2 import PdfReader
            return PdfReader, "PyPDF2"
        except Exception as exc:
            errors.append("PyPDF2: %s" % exc)
        return None

    found = attempt()
    if found:
        return found, errors
    try:
        import site
        user_site = getattr(site, "USER_SITE", None)
        if user_site and user_site not in sys.path:
            sys.path.append(user_site)
    except Exception as exc:
        errors.append("user-site enable failed: %s" % exc)
    return attempt(), errors[-6:]


def name_text(value):
    text = str(value)
    return text[1:] if text.startswith("/") else text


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
    path = source_path(sys.argv[1])
    if path.suffix.lower() != ".pdf":
        fail(4, "Only .pdf files are supported by pdf_extract_text", path=str(path))
    if not path.is_file():
        fail(5, "File not found", path=str(path))
    size = path.stat().st_size
    if size > SIZE_CAP:
        fail(7, "PDF is larger than the first-phase 50 MB safety cap", path=str(path), file_size_bytes=size)
    found, details = load_reader()
    if not found:
        fail(8, "Missing PDF text extraction dependency. Install pypdf with: python3 -m pip install --user pypdf "
                "(on Debian: apt install python3-pypdf)", details=details)
    PdfReader, module = found
    try:
        reader = PdfReader(str(path))
        if reader.is_encrypted:
            reader.decrypt("")
        pages = list(reader.pages)
        page_count = len(pages)
    except Exception as exc:
        fail(6, "Could not open PDF: " + str(exc), path=str(path))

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

    folder = Path(sys.argv[2]).absolute()
    folder.mkdir(parents=True, exist_ok=True)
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
    emit({
        "ok": True,
        "helper": HELPER,
        "input_path": str(path),
        "output_path": str(output),
        "output_filename": output.name,
        "cwd": str(Path(os.getcwd()).absolute()),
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
