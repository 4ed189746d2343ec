# Runs inside gimp-console-3.0 (python-fu-eval): fenwire:lines added to a
# layer as a non-destructive filter (Gimp.DrawableFilter) and merged, against
# plug-in-fenwire on the same layer, on every layout; then with a rectangle
# and an elliptic selection, where both see only the selection's bounding
# box and GIMP masks their results; then on 16-bit, half and float layers,
# linear and not. Writes "ok" or what it found wrong to FENWIRE_RESULT, and a line per
# case to FENWIRE_LOG.
import os
import traceback

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

FORMATS = {1: "Y' u8", 2: "Y'A u8", 3: "R'G'B' u8", 4: "R'G'B'A u8"}
TYPES = {1: Gimp.ImageType.GRAY_IMAGE, 2: Gimp.ImageType.GRAYA_IMAGE,
         3: Gimp.ImageType.RGB_IMAGE, 4: Gimp.ImageType.RGBA_IMAGE}
LAYOUTS = {1: 'gray', 2: 'graya', 3: 'rgb', 4: 'rgba'}
MODES = ['none', 'prewitt', 'gradient', 'roberts', 'differential', 'laplace',
         'sobel']
DEFAULTS = {'mode': 'prewitt', 'threshold': 128, 'amount': 128, 'steps': 1024,
            'desaturate': True, 'invert': False, 'thinning': True,
            'target': 'white'}

problems = []
log = open(os.environ['FENWIRE_LOG'], 'w')


def note(text):
    log.write(text + '\n')
    log.flush()


def fixture(w, h, bpp, seed):
    """Discs, a diagonal bar, stripes and noise; with alpha, fully
    transparent patches that keep a colour of their own."""
    alpha = bpp in (2, 4)
    colours = bpp - (1 if alpha else 0)
    out = bytearray(w * h * bpp)
    s = seed * 2654435761 % 2**32
    cx, cy = w // 3 + seed % 5, h // 2
    for y in range(h):
        for x in range(w):
            i = (y * w + x) * bpp
            r2 = (x - cx) ** 2 + (y - cy) ** 2
            for c in range(colours):
                s = (s * 1664525 + 1013904223) % 2**32
                v = (x * 160) // w + (y * 60) // h + c * 20
                if r2 < h * h // 9:
                    v = 230 - c * 40
                if r2 < h * h // 40:
                    v = 20 + c * 30
                if abs((x - y) - seed % 7) < 3:
                    v = 250 - c * 90
                if (x // 5 + c) % 6 == 0 and y > 2 * h // 3:
                    v = 10
                v += (s >> 27) - 15
                out[i + c] = max(0, min(255, v))
            if alpha:
                k = (x // 7 + y // 9) % 4
                out[i + colours] = 0 if k == 0 else (x * 37 + y * 11) % 256 if k == 1 else 255
    return bytes(out)


def make_layer(w, h, bpp, data):
    base = Gimp.ImageBaseType.GRAY if bpp <= 2 else Gimp.ImageBaseType.RGB
    image = Gimp.Image.new(w, h, base)
    layer = Gimp.Layer.new(image, 'fixture', w, h, TYPES[bpp], 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    buf = layer.get_buffer()
    buf.set(Gegl.Rectangle.new(0, 0, w, h), FORMATS[bpp], data)
    buf.flush()
    return image, layer


def pixels(layer, w, h, bpp):
    return bytes(layer.get_buffer().get(Gegl.Rectangle.new(0, 0, w, h), 1.0,
                                        FORMATS[bpp], Gegl.AbyssPolicy.NONE))


def apply_filter(layer, settings):
    f = Gimp.DrawableFilter.new(layer, 'fenwire:lines', '')
    config = f.get_config()
    for key, value in settings.items():
        config.set_property(key, value)
    # An unknown choice only warns and keeps the default: read every value
    # back.
    for key, value in settings.items():
        got = config.get_property(key)
        if got != value:
            raise RuntimeError('filter property %s is %r, not %r' % (key, got, value))
    layer.append_filter(f)
    if [x.get_operation_name() for x in layer.get_filters()] != ['fenwire:lines']:
        raise RuntimeError('the layer did not take the filter')
    layer.merge_filters()
    if layer.get_filters():
        raise RuntimeError('the filter is still in the stack after merging')


def run_plugin(image, layer, settings):
    s = dict(DEFAULTS, **settings)
    proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
    if proc is None:
        raise RuntimeError('plug-in-fenwire is not registered')
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    values = {'mode': MODES.index(s['mode']), 'threshold': s['threshold'],
              'amount': s['amount'], 'steps': s['steps'],
              'desaturate': int(s['desaturate']), 'invert': int(s['invert']),
              'thinning': int(s['thinning']), 'isolation': 0,
              'color': 255 if s['target'] == 'white' else 0}
    for key, value in values.items():
        config.set_property(key, value)
    status = proc.run(config).index(0)
    if status != Gimp.PDBStatusType.SUCCESS:
        raise RuntimeError('plug-in-fenwire returned %s' % status.value_nick)


def first_difference(a, b, w, bpp):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            p = i // bpp
            return 'first at (%d, %d) channel %d: %d vs %d' % (
                p % w, p // w, i % bpp, x, y)
    return 'sizes %d vs %d' % (len(a), len(b))


def only_under_transparent(a, b, bpp):
    """True when every difference is in the colour of a pixel whose alpha
    is 0 in both."""
    if bpp not in (2, 4) or len(a) != len(b):
        return False
    for p in range(len(a) // bpp):
        i = p * bpp
        if a[i:i + bpp] != b[i:i + bpp]:
            if a[i + bpp - 1] != 0 or b[i + bpp - 1] != 0:
                return False
    return True


CASES = [
    ('defaults', {}),
    ('sobel', {'mode': 'sobel', 'threshold': 100}),
    ('none_inv_black', {'mode': 'none', 'invert': True, 'target': 'black'}),
    ('laplace_nothin', {'mode': 'laplace', 'thinning': False, 'amount': 200}),
    ('roberts_percolour', {'mode': 'roberts', 'desaturate': False}),
    ('gradient_steps3_black', {'mode': 'gradient', 'steps': 3, 'target': 'black'}),
    ('differential_percolour_nothin',
     {'mode': 'differential', 'desaturate': False, 'thinning': False}),
]


def filter_equals_plugin():
    w, h = 67, 45
    seed = 1
    for bpp in (1, 2, 3, 4):
        for name, settings in CASES:
            label = '%s %s' % (LAYOUTS[bpp], name)
            seed += 1
            data = fixture(w, h, bpp, seed)
            image, layer = make_layer(w, h, bpp, data)
            apply_filter(layer, settings)
            got = pixels(layer, w, h, bpp)
            image.delete()
            image, layer = make_layer(w, h, bpp, data)
            run_plugin(image, layer, settings)
            want = pixels(layer, w, h, bpp)
            image.delete()
            if got == data:
                problems.append('%s: the merged filter left the layer unchanged' % label)
            elif got == want:
                note('ok   %s' % label)
            elif only_under_transparent(got, want, bpp):
                problems.append('%s: merged filter equals the plug-in except for the '
                                'colour under fully transparent pixels' % label)
            else:
                problems.append('%s: merged filter differs from the plug-in; %s' % (
                    label, first_difference(got, want, w, bpp)))


def selection_edges():
    """With a selection GIMP 3 gives the filter only the selection's
    bounding box as input (its default filter region), so the operation
    treats the box's border as the image's border, exactly as the plug-in
    does with the box it reads; the result is masked by the selection like
    the plug-in's. So the two agree everywhere, and inside the selection
    both differ from the whole layer's result near the edge."""
    w, h = 64, 48
    x0, y0, sw, sh = 10, 7, 30, 20
    inside = lambda x, y: x0 <= x < x0 + sw and y0 <= y < y0 + sh
    for bpp, name, settings, shape in (
            (3, 'defaults', {}, 'rect'),
            (2, 'defaults', {}, 'rect'),
            (4, 'sobel_nothin', {'mode': 'sobel', 'thinning': False}, 'rect'),
            (1, 'sobel_nothin', {'mode': 'sobel', 'thinning': False}, 'rect'),
            (4, 'defaults', {}, 'ellipse'),
            (1, 'laplace', {'mode': 'laplace'}, 'ellipse')):
        label = 'selection %s %s %s' % (shape, LAYOUTS[bpp], name)
        data = fixture(w, h, bpp, 40 + bpp)

        def select(image):
            if shape == 'rect':
                image.select_rectangle(Gimp.ChannelOps.REPLACE, x0, y0, sw, sh)
            else:
                image.select_ellipse(Gimp.ChannelOps.REPLACE, x0, y0, sw, sh)

        image, layer = make_layer(w, h, bpp, data)
        select(image)
        apply_filter(layer, settings)
        filtered = pixels(layer, w, h, bpp)
        image.delete()

        image, layer = make_layer(w, h, bpp, data)
        select(image)
        run_plugin(image, layer, settings)
        boxed = pixels(layer, w, h, bpp)
        image.delete()

        image, layer = make_layer(w, h, bpp, data)
        run_plugin(image, layer, settings)   # no selection: the whole layer
        whole = pixels(layer, w, h, bpp)
        image.delete()

        if filtered != boxed:
            problems.append('%s: merged filter differs from the plug-in; %s' % (
                label, first_difference(filtered, boxed, w, bpp)))
            continue
        outside_changed = edge_differs = core_differs = False
        for y in range(h):
            for x in range(w):
                i = (y * w + x) * bpp
                px = filtered[i:i + bpp]
                if not inside(x, y):
                    outside_changed |= px != data[i:i + bpp]
                elif px != whole[i:i + bpp]:
                    if x in (x0, x0 + sw - 1) or y in (y0, y0 + sh - 1):
                        edge_differs = True
                    else:
                        core_differs = True
        if outside_changed:
            problems.append('%s: pixels outside the selection box changed' % label)
        elif shape == 'rect' and not edge_differs:
            problems.append('%s: the box edge made no difference; the filter saw '
                            'more than the selection box' % label)
        elif shape == 'rect' and not settings.get('thinning', True) and core_differs:
            problems.append('%s: without thinning the result differs from the whole '
                            'layer\'s more than one pixel inside the box edge' % label)
        else:
            note('ok   %s (equals the plug-in; differs from the whole layer\'s '
                 'result %s)' % (label, 'at the edge and further in' if core_differs
                                 else 'at the edge only' if edge_differs else 'nowhere'))


def deep_layers():
    """High bit depth and linear light: the filter and the plug-in both
    work on the layer's 8-bit non-linear version, and their 8-bit results go
    back into the layer's precision, so the two agree in 8-bit values. (Not
    always in the last bits of a float layer: GIMP and the plug-in convert
    in different processes, and babl may pick conversions of slightly
    different rounding in each.)"""
    w, h = 50, 37
    for bpp in (4, 1):
        for precision in ('U16_LINEAR', 'U16_NON_LINEAR', 'FLOAT_LINEAR',
                          'HALF_NON_LINEAR'):
            for name, settings in (('defaults', {}),
                                   ('sobel_nothin', {'mode': 'sobel', 'thinning': False})):
                label = '%s %s %s' % (LAYOUTS[bpp], precision.lower(), name)
                data = fixture(w, h, bpp, 60 + bpp)
                fmt = FORMATS[bpp]
                results = []
                for use_filter in (True, False):
                    image, layer = make_layer(w, h, bpp, data)
                    image.convert_precision(getattr(Gimp.Precision, precision))
                    layer = image.get_layers()[0]
                    rect = Gegl.Rectangle.new(0, 0, w, h)
                    if use_filter:
                        before = bytes(layer.get_buffer().get(
                            rect, 1.0, fmt, Gegl.AbyssPolicy.NONE))
                        apply_filter(layer, settings)
                    else:
                        run_plugin(image, layer, settings)
                    results.append(bytes(layer.get_buffer().get(
                        rect, 1.0, fmt, Gegl.AbyssPolicy.NONE)))
                    image.delete()
                if results[0] == before:
                    problems.append('%s: the merged filter left the layer unchanged' % label)
                elif results[0] != results[1]:
                    problems.append('%s: merged filter differs from the plug-in; %s' % (
                        label, first_difference(results[0], results[1], w, bpp)))
                else:
                    note('ok   %s' % label)


try:
    filter_equals_plugin()
    selection_edges()
    deep_layers()
except Exception:
    problems.append(traceback.format_exc())
log.close()
with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
