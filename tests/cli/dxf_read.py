#!/usr/bin/python3
"""Reads a DXF file with ezdxf and prints what the plot tests compare.

Line 1: version, $INSUNITS, audit errors, layers of the entities.
Then one line per entity: its type, closed flag and points; a SPLINE is
given by its control points and, after a '|', points along the curve.
"""
import sys

import ezdxf


def main(path):
    doc = ezdxf.readfile(path)
    audit = doc.audit()
    msp = doc.modelspace()
    layers = sorted({e.dxf.layer for e in msp})
    print(doc.dxfversion, doc.header.get("$INSUNITS", 0), len(audit.errors),
          ",".join(layers) or "-")
    for e in msp:
        kind = e.dxftype()
        if kind == "LWPOLYLINE":
            pts = [(x, y) for x, y in e.get_points("xy")]
            closed = 1 if e.closed else 0
        elif kind == "SPLINE":
            pts = [(p[0], p[1]) for p in e.control_points]
            closed = 1 if e.closed else 0
            along = [(p[0], p[1]) for p in e.construction_tool().points(
                [i / 64 * e.construction_tool().max_t for i in range(65)])]
            print(kind, closed, " ".join("%.6f %.6f" % p for p in pts), "|",
                  " ".join("%.6f %.6f" % p for p in along))
            continue
        else:
            pts = []
            closed = 0
        print(kind, closed, " ".join("%.6f %.6f" % p for p in pts))


if __name__ == "__main__":
    main(sys.argv[1])
