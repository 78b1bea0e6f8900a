#!/usr/bin/python3
"""Prints what python-docx reads from a .docx file, as JSON, for the Word writer's tests."""
import json
import sys

import docx
from docx.oxml.ns import qn

NS = {
    "w": "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "wp": "http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing",
}


def paragraph(p):
    ilvl = p._p.xpath("./w:pPr/w:numPr/w:ilvl/@w:val")
    num = p._p.xpath("./w:pPr/w:numPr/w:numId/@w:val")
    return {
        "style": p.style.name,
        "text": p.text,
        "list": [int(num[0]), int(ilvl[0])] if num else None,
        "bold": [bool(r.bold) for r in p.runs],
    }


def extents(element):
    return [[int(e.get("cx")) // 9525, int(e.get("cy")) // 9525] for e in element.xpath(".//wp:extent")]


d = docx.Document(sys.argv[1])
section = d.sections[0]
out = {
    "paragraphs": [paragraph(p) for p in d.paragraphs],
    "tables": [
        {
            "rows": [[c.text for c in r.cells] for r in t.rows],
            "grid": [int(g.get(qn("w:w"))) for g in t._tbl.xpath("./w:tblGrid/w:gridCol")],
        }
        for t in d.tables
    ],
    "header": None if section.header.is_linked_to_previous else [p.text for p in section.header.paragraphs],
    "header_pictures": [] if section.header.is_linked_to_previous else extents(section.header._element),
    "footer": None if section.footer.is_linked_to_previous else [p.text for p in section.footer.paragraphs],
    "pictures": [[s.width // 9525, s.height // 9525] for s in d.inline_shapes],
    "title": d.core_properties.title,
    "author": d.core_properties.author,
}
json.dump(out, sys.stdout, ensure_ascii=False)
