#!/usr/bin/env python3
"""Makes Fenwire's GIMP help from the README: one page per entry of the
page list, each the README's sections of those headings (each with its
subsections), turned into HTML by cmark-gfm, plus an index and the help
domain's map of help ids to pages (gimp-help.xml).

  make_help.py README CMARK OUT_DIR PAGES_FILE

PAGES_FILE holds one page a line: file|title|help ids (comma
separated)|heading;heading... Lines starting with # are skipped. Pictures
the sections show are copied beside the pages; links to the README's
other sections point at the page that holds them, or at the index.
"""
import html
import os
import re
import shutil
import subprocess
import sys


def slug(heading):
    # GitHub's anchors: lower case, punctuation dropped, spaces to dashes.
    s = heading.strip().lower()
    s = re.sub(r"[^\w\- ]", "", s)
    return s.replace(" ", "-")


def sections(lines):
    """(level, title, start, end) of every heading, outside code blocks."""
    heads = []
    fence = False
    for i, line in enumerate(lines):
        if line.startswith("```"):
            fence = not fence
            continue
        m = None if fence else re.match(r"^(#{1,6}) (.*?)\s*$", line)
        if m:
            heads.append([len(m.group(1)), m.group(2), i, len(lines)])
    for k, h in enumerate(heads):
        for later in heads[k + 1:]:
            if later[0] <= h[0]:
                h[3] = later[2]
                break
    return heads


def main():
    readme, cmark, out, pages_file = sys.argv[1:5]
    root = os.path.dirname(os.path.abspath(readme))
    with open(readme, encoding="utf-8") as f:
        lines = f.read().split("\n")
    heads = sections(lines)
    by_title = {h[1]: h for h in heads}

    pages = []
    with open(pages_file, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            name, title, ids, wanted = line.split("|")
            pages.append((name, title, [i for i in ids.split(",") if i],
                          wanted.split(";")))

    # Which page holds each anchor.
    anchor_page = {}
    chosen = {}
    for name, title, ids, wanted in pages:
        spans = []
        for w in wanted:
            if w not in by_title:
                sys.exit(f"make_help.py: the README has no section '{w}'")
            spans.append(by_title[w])
        chosen[name] = spans
        for _, t, start, end in heads:
            if any(s[2] <= start < s[3] for s in spans):
                anchor_page.setdefault(slug(t), name)

    lang = os.path.join(out, "en")
    images = os.path.join(lang, "images")
    os.makedirs(images, exist_ok=True)

    def rewrite(text):
        def image(m):
            path = m.group(2)
            if re.match(r"^[a-z]+:", path):
                return m.group(0)
            src = os.path.join(root, path)
            if not os.path.isfile(src):
                return m.group(0)
            shutil.copyfile(src, os.path.join(images, os.path.basename(path)))
            return f"{m.group(1)}(images/{os.path.basename(path)})"

        text = re.sub(r"(!\[[^\]]*\])\(([^)\s]+)\)", image, text)

        def link(m):
            label, target = m.group(1), m.group(2)
            if target.startswith("#"):
                page = anchor_page.get(target[1:])
                return f"[{label}]({page})" if page else label
            if re.match(r"^[a-z]+:", target):
                return m.group(0)
            return label  # a file of the source tree: not installed
        return re.sub(r"(?<!!)\[([^\]]+)\]\(([^)\s]+)\)", link, text)

    def to_html(md):
        r = subprocess.run([cmark, "--extension", "table", "--extension",
                            "autolink", "--to", "html"], input=md.encode(),
                           stdout=subprocess.PIPE, check=True)
        return r.stdout.decode()

    def page(title, body, nav):
        return ("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n"
                "<meta charset=\"utf-8\">\n"
                f"<title>{html.escape(title)}</title>\n"
                "<style>body{font-family:sans-serif;max-width:50em;margin:1em auto;"
                "padding:0 1em;line-height:1.4}img{max-width:100%}"
                "table{border-collapse:collapse}td,th{border:1px solid #999;"
                "padding:.2em .4em}pre{background:#eee;padding:.5em;overflow:auto}"
                "</style>\n</head>\n<body>\n"
                f"<p class=\"nav\">{nav}</p>\n{body}</body>\n</html>\n")

    nav = " · ".join(["<a href=\"index.html\">Fenwire help</a>"] +
                     [f"<a href=\"{n}\">{html.escape(t)}</a>"
                      for n, t, _, _ in pages])
    items = []
    for name, title, ids, wanted in pages:
        md = "\n".join("\n".join(lines[s[2]:s[3]]) for s in chosen[name])
        body = f"<h1>{html.escape(title)}</h1>\n" + to_html(rewrite(md))
        with open(os.path.join(lang, name), "w", encoding="utf-8") as f:
            f.write(page(title, body, nav))
        items += [(i, name, title) for i in ids]

    index = "<h1>Fenwire help</h1>\n<ul>\n" + "".join(
        f"<li><a href=\"{n}\">{html.escape(t)}</a></li>\n"
        for n, t, _, _ in pages) + "</ul>\n"
    with open(os.path.join(lang, "index.html"), "w", encoding="utf-8") as f:
        f.write(page("Fenwire help", index, nav))

    with open(os.path.join(lang, "gimp-help.xml"), "w", encoding="utf-8") as f:
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gimp-help>\n")
        # GIMP's help reader: help-item maps an id to a page, help-missing
        # is the page for ids it does not know.
        f.write("  <help-item id=\"index\" ref=\"index.html\"/>\n")
        for i, n, _ in items:
            f.write(f"  <help-item id=\"{html.escape(i)}\" ref=\"{n}\"/>\n")
        f.write("  <help-missing ref=\"index.html\"/>\n")
        f.write("</gimp-help>\n")


if __name__ == "__main__":
    main()
