# Runs inside gimp-console-3.0 (python-fu-eval): fenwire:lines as a layer
# filter kept in the stack, through an XCF file: saved with the filter, the
# file reopens with fenwire:lines in the layer's stack and its settings, and
# the merged pixels are those of the original. With FENWIRE_GEGL_FAULT set
# (every run fails inside the operation) the merged layer is the input,
# unchanged, and GIMP goes on: a GEGL filter after it still works. Writes
# "ok" or what it found wrong to FENWIRE_RESULT, a line per case to
# FENWIRE_LOG.
import os
import traceback

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl, Gio

W, H = 97, 61
FMT = "R'G'B'A u8"
problems = []
log = open(os.environ['FENWIRE_LOG'], 'w')
tmp = os.environ['FENWIRE_TMP']
fault = os.environ.get('FENWIRE_GEGL_FAULT')


def note(text):
    log.write(text + '\n')
    log.flush()


def fixture():
    out = bytearray(W * H * 4)
    s = 12345
    for y in range(H):
        for x in range(W):
            i = (y * W + x) * 4
            for c in range(3):
                s = (s * 1664525 + 1013904223) % 2**32
                v = 220 if (x - 40) ** 2 + (y - 30) ** 2 < 400 else 30 + x
                out[i + c] = max(0, min(255, v + (s >> 28) - 8 + c * 5))
            out[i + 3] = 0 if (x // 9 + y // 7) % 5 == 0 else 255
    return bytes(out)


def new_image(data):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, 'fixture', W, H, Gimp.ImageType.RGBA_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    buf = layer.get_buffer()
    buf.set(Gegl.Rectangle.new(0, 0, W, H), FMT, data)
    buf.flush()
    return image, layer


def pixels(layer):
    return bytes(layer.get_buffer().get(Gegl.Rectangle.new(0, 0, W, H), 1.0, FMT,
                                        Gegl.AbyssPolicy.NONE))


def add_filter(layer, op, settings):
    f = Gimp.DrawableFilter.new(layer, op, '')
    config = f.get_config()
    for key, value in settings.items():
        config.set_property(key, value)
    layer.append_filter(f)
    return f


def stack(layer):
    return [f.get_operation_name() for f in layer.get_filters()]


def xcf_round_trip():
    data = fixture()
    settings = {'mode': 'sobel', 'threshold': 90, 'prune': 3}
    image, layer = new_image(data)
    add_filter(layer, 'fenwire:lines', settings)
    if stack(layer) != ['fenwire:lines']:
        problems.append('the layer did not take the filter: %r' % stack(layer))
        return
    path = os.path.join(tmp, 'with-filter.xcf')
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(path), None)
    again = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(path))
    layer2 = again.get_layers()[0]
    if stack(layer2) != ['fenwire:lines']:
        problems.append('the reopened XCF has %r in the stack' % stack(layer2))
        return
    config = layer2.get_filters()[0].get_config()
    for key, value in settings.items():
        if config.get_property(key) != value:
            problems.append('reopened: %s is %r, not %r' % (key, config.get_property(key), value))
    if pixels(layer2) != data:
        problems.append('reopened: the layer under the filter changed')
    layer.merge_filters()
    layer2.merge_filters()
    first, second = pixels(layer), pixels(layer2)
    if first == data:
        problems.append('the filter changed nothing')
    elif first != second:
        problems.append('the reopened filter gives other pixels than the saved one')
    else:
        note('ok   XCF with fenwire:lines in the stack reopens with it, same pixels')
    image.delete()
    again.delete()


def failed_run_passes_through():
    data = fixture()
    image, layer = new_image(data)
    add_filter(layer, 'fenwire:lines', {'mode': 'sobel'})
    layer.merge_filters()
    if pixels(layer) != data:
        problems.append('%s: a failed run changed the layer' % fault)
    else:
        note('ok   %s: a failed run leaves the layer as it was' % fault)
    # GIMP is still there and filters still work.
    add_filter(layer, 'gegl:invert-gamma', {})
    layer.merge_filters()
    if pixels(layer) == data:
        problems.append('%s: gegl:invert-gamma after the failed run changed nothing' % fault)
    else:
        note('ok   %s: GIMP goes on, the next filter works' % fault)
    image.delete()


try:
    if fault:
        failed_run_passes_through()
    else:
        xcf_round_trip()
except Exception:
    problems.append(traceback.format_exc())
log.close()
with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
