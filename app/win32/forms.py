#!/usr/bin/env python3
"""Writes the Win32 window's tables of its three forms from the Qt Designer
forms in resources/, so that both windows take sizes, positions, captions,
fonts and tab order from one place.

    forms.py OUTPUT.h FONTS.conf [--translations FILE.ts] FORM.ui...

For each form OUTPUT.h holds a FormLayout (name, caption, client size, font)
and its ControlLayout rows (app/win32/FormLayout.h), and the English of its
texts from the Qt translation file FILE.ts (po/kestrane_en.ts, the one the
Linux window loads), so that both windows read the same English. Group boxes and panels hold
no windows of their own in Win32: the controls inside them become children
of the page or form the box is on, at positions counted from that parent.
Rows come in creation order: per parent, the controls of the tab order in
that order, then the others in the order of the form. Fonts are given in
points in the forms and become pixel heights at 96 dots per inch. FONTS.conf
(the fontconfig rules the Linux window loads) gives each font family the
families that stand in for it where it is not installed.
"""

import sys
import xml.etree.ElementTree as ET

KINDS = {
    "QTabWidget": "PageControl",
    "QGroupBox": "GroupBox",
    "QLineEdit": "Edit",
    "QPushButton": "Button",
    "QCheckBox": "CheckBox",
    "QRadioButton": "RadioButton",
    "QComboBox": "ComboBox",
    "kestrane::UpDown": "UpDown",
    "QLabel": "Label",
    "QFrame": "Panel",
}
# Boxes that only frame or hold other controls: their children move up.
HOLDERS = {"GroupBox", "Panel"}


class FormError(Exception):
    pass


def kind_of(widget):
    cls, name = widget.get("class"), widget.get("name")
    # The class library names pictures Image1, Image2...: Qt shows them in labels.
    if cls == "QLabel" and name.startswith("Image"):
        return "Image"
    if cls not in KINDS:
        raise FormError(f"{name}: widget class {cls} has no Win32 control")
    return KINDS[cls]


def prop(widget, name):
    return widget.find(f"property[@name='{name}']")


def text_of(element):
    if element is None:
        return None
    s = element.find("string")
    if s is not None:
        return s.text or ""
    return None


def bool_prop(widget, name, default):
    p = prop(widget, name)
    if p is None or p.find("bool") is None:
        return default
    return p.find("bool").text == "true"


def int_prop(widget, name, default):
    p = prop(widget, name)
    if p is None or p.find("number") is None:
        return default
    return int(p.find("number").text)


def geometry(widget):
    p = prop(widget, "geometry")
    if p is None:
        return None
    r = p.find("rect")
    return tuple(int(r.find(k).text) for k in ("x", "y", "width", "height"))


def pixels(points):
    # Points at 96 dots per inch, as the forms were laid out.
    return int(points * 96 / 72 + 0.5)


def font_of(widget):
    p = prop(widget, "font")
    if p is None:
        return None
    f = p.find("font")
    family = f.findtext("family")
    size = f.findtext("pointsize")
    return {
        "family": family,
        "pixels": pixels(int(size)) if size else 0,
        "bold": f.findtext("bold") == "true",
        "italic": f.findtext("italic") == "true",
    }


def c_string(s):
    if s is None:
        return "nullptr"
    out = s.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n")
    return f'"{out}"'


def font_c(font):
    if font is None:
        return "{nullptr, 0, false, false}"
    return (f"{{{c_string(font['family'])}, {font['pixels']}, "
            f"{str(font['bold']).lower()}, {str(font['italic']).lower()}}}")


def read_form(path):
    root = ET.parse(path).getroot()
    form_class = root.findtext("class")
    top = root.find("widget")
    size = geometry(top)
    if size is None:
        raise FormError(f"{path}: the form has no geometry")
    caption = text_of(prop(top, "windowTitle")) or ""
    tab_order = [t.text for t in root.findall("tabstops/tabstop")]
    rows = []

    def walk(widget, parent, dx, dy):
        for child in widget.findall("widget"):
            name = child.get("name")
            kind = kind_of(child) if widget.get("class") != "QTabWidget" else "Page"
            geo = geometry(child)
            if kind == "Page":
                title = child.find("attribute[@name='title']")
                row = {"name": name, "kind": kind, "parent": widget.get("name"),
                       "geo": (0, 0, 0, 0), "text": text_of(title) or "", "child": child}
                rows.append(row)
                walk(child, name, 0, 0)
                continue
            if geo is None:
                raise FormError(f"{path}: {name} has no geometry")
            x, y, w, h = geo
            text = text_of(prop(child, "text"))
            if text is None:
                text = text_of(prop(child, "title"))
            items = [text_of(i.find("property[@name='text']")) for i in child.findall("item")]
            row = {
                "name": name, "kind": kind, "parent": parent,
                "geo": (x + dx, y + dy, w, h), "text": text,
                "font": font_of(child),
                "checked": bool_prop(child, "checked", False),
                "default": bool_prop(child, "default", False),
                "enabled": bool_prop(child, "enabled", True),
                "maxLength": int_prop(child, "maxLength", 0),
                "stretch": bool_prop(child, "scaledContents", False),
                "items": items,
            }
            rows.append(row)
            if kind in HOLDERS:
                walk(child, parent, x + dx, y + dy)
            elif kind == "PageControl":
                walk(child, name, 0, 0)

    walk(top, top.get("name"), 0, 0)
    names = [r["name"] for r in rows]
    for t in tab_order:
        if t not in names:
            raise FormError(f"{path}: tab stop {t} is no control of the form")
    for r in rows:
        r["tab"] = tab_order.index(r["name"]) if r["name"] in tab_order else -1

    # Creation order, which is the Win32 tab order among siblings: per
    # parent, the tab stops in their order, then the rest as the form has them.
    def order(r):
        return (0, r["tab"]) if r["tab"] >= 0 else (1, names.index(r["name"]))

    parents = []
    for r in rows:
        if r["parent"] not in parents:
            parents.append(r["parent"])
    ordered = []
    for p in parents:
        ordered += sorted((r for r in rows if r["parent"] == p), key=order)
    return {
        "class": form_class, "name": top.get("name"), "caption": caption,
        "size": size[2:], "font": font_of(top), "rows": ordered,
    }


def read_fallbacks(path):
    # <alias><family>NAME</family><prefer><family>...</family></prefer></alias>
    root = ET.parse(path).getroot()
    result = []
    for alias in root.findall("alias"):
        family = alias.findtext("family")
        prefer = [f.text for f in alias.findall("prefer/family")]
        if family and prefer:
            result.append((family, prefer))
    return result


def read_translations(path):
    # <TS><context><name>FORM</name><message><source>..</source>
    # <translation>..</translation></message>...</context></TS>
    result = {}
    for context in ET.parse(path).getroot().findall("context"):
        texts = result.setdefault(context.findtext("name"), {})
        for message in context.findall("message"):
            translation = message.find("translation")
            if translation is None or translation.get("type") in ("unfinished", "obsolete"):
                continue
            if translation.text:
                texts[message.findtext("source")] = translation.text
    return result


def form_texts(form):
    texts = [form["caption"]]
    for r in form["rows"]:
        texts.append(r["text"])
        texts += r.get("items") or []
    seen = []
    for t in texts:
        if t and t not in seen:
            seen.append(t)
    return seen


def write(out, forms, fallbacks, sources, translations):
    w = out.write
    w("// Generated by app/win32/forms.py from " + ", ".join(sources) + ".\n")
    w("// Do not edit: change the forms and rebuild.\n")
    w("#pragma once\n\n#include \"FormLayout.h\"\n\nnamespace kestrane::win32::forms {\n")
    for form in forms:
        cls = form["class"]
        for r in form["rows"]:
            if r.get("items"):
                w(f"inline constexpr const char* k{cls}{r['name']}Items[] = {{"
                  + ", ".join(c_string(i) for i in r["items"]) + "};\n")
        w(f"inline constexpr ControlLayout k{cls}Controls[] = {{\n")
        for r in form["rows"]:
            x, y, wd, ht = r["geo"]
            items = f"k{cls}{r['name']}Items, {len(r['items'])}" if r.get("items") else "nullptr, 0"
            w(f"    {{{c_string(r['name'])}, Kind::{r['kind']}, {c_string(r['parent'])}, "
              f"{x}, {y}, {wd}, {ht}, {c_string(r['text'])}, {r['tab']}, "
              f"{font_c(r.get('font'))}, {str(r.get('checked', False)).lower()}, "
              f"{str(r.get('default', False)).lower()}, {str(r.get('enabled', True)).lower()}, "
              f"{r.get('maxLength', 0)}, {str(r.get('stretch', False)).lower()}, {items}}},\n")
        w("};\n")
        english = translations.get(cls, {})
        pairs = [(t, english[t]) for t in form_texts(form) if t in english]
        if pairs:
            w(f"inline constexpr FormText k{cls}English[] = {{\n")
            for japanese, text in pairs:
                w(f"    {{{c_string(japanese)}, {c_string(text)}}},\n")
            w("};\n")
        texts = f"k{cls}English, {len(pairs)}" if pairs else "nullptr, 0"
        wd, ht = form["size"]
        w(f"inline constexpr FormLayout k{cls} = {{{c_string(form['name'])}, "
          f"{c_string(form['caption'])}, {wd}, {ht}, {font_c(form['font'])}, "
          f"k{cls}Controls, {len(form['rows'])}, {texts}}};\n\n")
    for i, (family, prefer) in enumerate(fallbacks):
        w(f"inline constexpr const char* kFallback{i}[] = {{"
          + ", ".join(c_string(p) for p in prefer) + "};\n")
    w("inline constexpr FontFallback kFontFallbacks[] = {\n")
    for i, (family, prefer) in enumerate(fallbacks):
        w(f"    {{{c_string(family)}, kFallback{i}, {len(prefer)}}},\n")
    w("};\n\n}  // namespace kestrane::win32::forms\n")


def main(argv):
    args = argv[1:]
    ts = None
    if len(args) > 2 and args[2] == "--translations":
        ts = args[3]
        del args[2:4]
    if len(args) < 3:
        print("usage: forms.py OUTPUT.h FONTS.conf [--translations FILE.ts] FORM.ui...",
              file=sys.stderr)
        return 2
    output, fonts, uis = args[0], args[1], args[2:]
    try:
        forms = [read_form(u) for u in uis]
        fallbacks = read_fallbacks(fonts)
        translations = read_translations(ts) if ts else {}
    except (FormError, ET.ParseError, OSError) as e:
        print(f"forms.py: {e}", file=sys.stderr)
        return 1
    sources = ["resources/" + u.replace("\\", "/").rsplit("/", 1)[-1] for u in uis]
    sources.append("resources/" + fonts.replace("\\", "/").rsplit("/", 1)[-1])
    if ts:
        sources.append("po/" + ts.replace("\\", "/").rsplit("/", 1)[-1])
    tmp = output + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as out:
        write(out, forms, fallbacks, sources, translations)
    import os
    os.replace(tmp, output)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
