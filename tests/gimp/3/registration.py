# Runs inside gimp-console-3.0 (python-fu-eval): what GIMP 3 learned about
# plug-in-fenwire at registration, against the GIMP 2.10 plug-in's
# registration. Writes "ok" or the differences to FENWIRE_RESULT.
import os

import gi
gi.require_version('Gimp', '3.0')
from gi.repository import Gimp

problems = []


def want(what, got, expected):
    if got != expected:
        problems.append('%s: got %r, want %r' % (what, got, expected))


proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
if proc is None:
    problems.append('plug-in-fenwire is not registered')
else:
    want('menu label', proc.get_menu_label(), 'Fenwire...')
    want('menu paths', list(proc.get_menu_paths()), ['<Image>/Filters/Edge-Detect'])
    want('image types', proc.get_image_types(), 'RGB*, GRAY*')
    want('blurb', proc.get_blurb(), 'Convert image into fenwire image')
    want('help', proc.get_help(), 'Convert image into fenwire image')
    want('date', proc.get_date(), 'v2.0 Mar 2004')
    want('return values', [v.name for v in proc.get_return_values()], [])
    settings = [
        ('mode', 1, 'Edge detect mode'),
        ('threshold', 128, 'Threshold (0 <= threshold <= 255)'),
        ('amount', 128, 'Amount fot Edge detect'),
        ('steps', 1024, 'Number of Steps for thinning'),
        ('desaturate', 1, 'Desaturete all color channel'),
        ('invert', 0, 'Invert Image'),
        ('thinning', 1, 'Apply Thinning filter'),
        ('isolation', 0, 'Remove isolation points'),
        ('color', 255, 'Color mode for line detection (0 or 255)'),
    ]
    # The clean-up stages: named arguments after the nine, off by default,
    # so scripts written for the nine keep their results.
    cleanup = [
        ('despeckle', 'gint', 0, (0, 2**31 - 1),
         'Remove specks and fill holes smaller than this many pixels before '
         'thinning (0: off)'),
        ('prune', 'gint', 0, (0, 2**31 - 1),
         'Remove end branches shorter than this many pixels after thinning '
         '(0: off)'),
        ('auto-threshold', 'gboolean', False, None,
         "Choose the threshold from the image (Otsu's method)"),
    ]
    args = proc.get_arguments()
    want('arguments', [a.name for a in args],
         ['run-mode', 'image', 'drawables'] + [s[0] for s in settings] +
         [c[0] for c in cleanup])
    for spec, (name, default, blurb) in zip(args[3:], settings):
        want(name + ' type', spec.value_type.name, 'gint')
        want(name + ' default', spec.get_default_value(), default)
        # Any 32-bit value reaches the run procedure, as in 2.10.
        want(name + ' range', (spec.minimum, spec.maximum), (-2**31, 2**31 - 1))
        want(name + ' blurb', spec.get_blurb(), blurb)
    for spec, (name, vtype, default, limits, blurb) in zip(args[12:], cleanup):
        want(name + ' type', spec.value_type.name, vtype)
        want(name + ' default', spec.get_default_value(), default)
        if limits is not None:
            want(name + ' range', (spec.minimum, spec.maximum), limits)
        want(name + ' blurb', spec.get_blurb(), blurb)

with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
