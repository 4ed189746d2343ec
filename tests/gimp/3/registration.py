# Runs inside gimp-console-3.0 (python-fu-eval): what GIMP 3 learned about
# plug-in-fenwire at registration, against the GIMP 2.10 plug-in's
# registration, and about plug-in-fenwire-path. Writes "ok" or the differences to FENWIRE_RESULT.
import os

import gi
gi.require_version('Gimp', '3.0')
from gi.repository import Gimp

problems = []
# The GIMP 3 procedures carry the project's version as their date.
with open('/src/VERSION') as f:
    version = f.read().strip()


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
    want('date', proc.get_date(), version)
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
    # The photo stages after them, off by default for the same reason.
    photo = [
        ('smooth', 'gint', 0, (0, 100),
         'Blur the image before edge detection: sigma in tenths of a pixel '
         '(0: off)'),
        ('color-edges', 'gboolean', False, None,
         'Detect edges in each color channel and keep the strongest (RGB, '
         'desaturated)'),
        ('nms', 'gboolean', False, None,
         'Keep an edge only where it is not weaker than its neighbours across it'),
        ('hysteresis', 'gint', 0, (0, 255),
         'Looser threshold for pixels connected to pixels past the threshold '
         '(0: off)'),
        ('hysteresis-auto', 'gboolean', False, None,
         'Derive the looser threshold from the threshold'),
        ('threshold-method', 'gchararray', 'otsu', None,
         'How the automatic threshold is chosen: otsu, edge for a rule '
         'made for edge strengths (edge modes; mode none uses otsu), or '
         "local for a threshold of each pixel's own from its neighbourhood "
         '(mode none; edge modes use otsu)'),
        ('min-length', 'gint', 0, (0, 2**31 - 1),
         'Remove line pieces of fewer pixels after thinning (0: off)'),
    ]
    # The line colour and the local radius after those, at defaults that
    # change nothing.
    late = [
        ('lines', 'gchararray', 'classic', None,
         'The color of the thinned lines: classic (as the target color and '
         'invert give it), white or black (with thinning only)'),
        ('local-radius', 'gint', 20, (1, 1000),
         "The local threshold's window: pixels within this distance"),
    ]
    photo += late
    args = proc.get_arguments()
    want('arguments', [a.name for a in args],
         ['run-mode', 'image', 'drawables'] + [s[0] for s in settings] +
         [c[0] for c in cleanup] + [p[0] for p in photo])
    for spec, (name, default, blurb) in zip(args[3:], settings):
        want(name + ' type', spec.value_type.name, 'gint')
        want(name + ' default', spec.get_default_value(), default)
        # Any 32-bit value reaches the run procedure, as in 2.10.
        want(name + ' range', (spec.minimum, spec.maximum), (-2**31, 2**31 - 1))
        want(name + ' blurb', spec.get_blurb(), blurb)
    for spec, (name, vtype, default, limits, blurb) in zip(args[12:], cleanup + photo):
        want(name + ' type', spec.value_type.name, vtype)
        want(name + ' default', spec.get_default_value(), default)
        if limits is not None:
            want(name + ' range', (spec.minimum, spec.maximum), limits)
        want(name + ' blurb', spec.get_blurb(), blurb)
    # The threshold rule offers its three nicks and no other, the line
    # colour its three.
    if len(args) == 24:
        choice = Gimp.param_spec_choice_get_choice(args[20])
        want('threshold-method nicks', list(choice.list_nicks()), ['otsu', 'edge', 'local'])
        want('threshold-method ids',
             [choice.get_id(n) for n in ('otsu', 'edge', 'local')], [0, 1, 2])
        want('threshold-method unknown nick', choice.is_valid('sobel'), False)
        want('threshold-method labels', [choice.get_label(n) for n in ('otsu', 'edge', 'local')],
             ['Otsu', 'Edge strength', 'Local'])
        lines = Gimp.param_spec_choice_get_choice(args[22])
        want('lines nicks', list(lines.list_nicks()), ['classic', 'white', 'black'])
        want('lines ids', [lines.get_id(n) for n in ('classic', 'white', 'black')], [0, 1, 2])
        want('lines unknown nick', lines.is_valid('gray'), False)

# "Fenwire to Path...": the filter's nine settings as it takes them, the
# two clean-up sizes, the simplification and the photo stages.
path = Gimp.get_pdb().lookup_procedure('plug-in-fenwire-path')
if path is None:
    problems.append('plug-in-fenwire-path is not registered')
elif proc is not None:
    want('path menu label', path.get_menu_label(), 'Fenwire to Path...')
    want('path menu paths', list(path.get_menu_paths()), ['<Image>/Filters/Edge-Detect'])
    want('path image types', path.get_image_types(), 'RGB*, GRAY*')
    want('path blurb', path.get_blurb(), 'Trace the lines Fenwire finds into a path')
    want('path return values', [v.name for v in path.get_return_values()], [])
    pargs = path.get_arguments()
    want('path arguments', [a.name for a in pargs],
         [a.name for a in proc.get_arguments()][:12] + ['despeckle', 'prune', 'simplify'] +
         [a.name for a in proc.get_arguments()][15:] + ['curves', 'join'])
    for a, b in zip(pargs[3:14], proc.get_arguments()[3:14]):
        want('path ' + a.name, (a.value_type.name, a.get_default_value(), a.minimum,
                                a.maximum, a.get_blurb()),
             (b.value_type.name, b.get_default_value(), b.minimum, b.maximum,
              b.get_blurb()))
    if len(pargs) >= 15:
        s = pargs[14]
        want('simplify', (s.value_type.name, s.get_default_value(), s.minimum, s.maximum),
             ('gdouble', 0.5, 0.0, 1e6))
    # Curves and joined strokes last, both off by default.
    for a in pargs[len(proc.get_arguments()):]:
        want('path ' + a.name, (a.value_type.name, a.get_default_value()), ('gboolean', False))
    # The photo stages exactly as the filter takes them.
    for a, b in zip(pargs[15:], proc.get_arguments()[15:]):
        want('path ' + a.name, (a.name, a.value_type.name, a.get_default_value(),
                                getattr(a, 'minimum', None), getattr(a, 'maximum', None),
                                a.get_blurb()),
             (b.name, b.value_type.name, b.get_default_value(),
              getattr(b, 'minimum', None), getattr(b, 'maximum', None), b.get_blurb()))

with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
