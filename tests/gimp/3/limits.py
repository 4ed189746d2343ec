# Runs inside gimp-console-3.0 (python-fu-eval), with the plug-in under an
# address-space limit (run-python.sh NAME LIMIT_KB) and no display: a layer
# too big for that memory and an interactive call must each end in an
# execution error that says why, leaving the layer alone, while a small
# layer still works. Writes "ok" or what went wrong to FENWIRE_RESULT.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

problems = []
pdb = Gimp.get_pdb()
proc = pdb.lookup_procedure('plug-in-fenwire')


def run(image, layer, mode=Gimp.RunMode.NONINTERACTIVE):
    config = proc.create_config()
    config.set_property('run-mode', mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    config.set_property('mode', 6)
    config.set_property('threshold', 100)
    result = proc.run(config)
    message = ''
    if result.length() > 1:
        try:
            message = str(result.index(1))
        except Exception:
            message = ''
    if not message:
        message = pdb.get_last_error() or ''
    return result.index(0), message


def layer_of(w, h, name):
    image = Gimp.Image.new(w, h, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, name, w, h, Gimp.ImageType.RGBA_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    return image, layer


def square(layer, x, y, n):
    buf = layer.get_buffer()
    buf.set(Gegl.Rectangle.new(x, y, n, n), "R'G'B'A u8", bytes([255]) * (n * n * 4))
    buf.flush()


def pixels(layer, x, y, w, h):
    return layer.get_buffer().get(Gegl.Rectangle.new(x, y, w, h), 1.0, None,
                                  Gegl.AbyssPolicy.NONE)


def expect_error(what, status, message, text):
    if status != Gimp.PDBStatusType.EXECUTION_ERROR:
        problems.append('%s: status %s, want an execution error' % (what, status.value_nick))
    elif text not in message:
        problems.append('%s: error %r does not say %r' % (what, message, text))


# 20000 x 20000 RGBA is a 1.6 GB block: more than the plug-in may have.
image, big = layer_of(20000, 20000, 'big')
square(big, 9990, 9990, 20)
before = pixels(big, 9980, 9980, 40, 40)
status, message = run(image, big)
expect_error('too big for memory', status, message,
             'not enough memory to filter a 20000 x 20000 pixel selection')
if pixels(big, 9980, 9980, 40, 40) != before:
    problems.append('too big for memory: the layer changed')

# The same limit leaves room for an ordinary layer.
image, small = layer_of(40, 30, 'small')
square(small, 5, 5, 12)
before = pixels(small, 0, 0, 40, 30)
status, message = run(image, small)
if status != Gimp.PDBStatusType.SUCCESS:
    problems.append('small layer: status %s (%s)' % (status.value_nick, message))
elif pixels(small, 0, 0, 40, 30) == before:
    problems.append('small layer: nothing changed')

# gimp-console has no display for the dialog.
image, layer = layer_of(40, 30, 'interactive')
square(layer, 5, 5, 12)
before = pixels(layer, 0, 0, 40, 30)
status, message = run(image, layer, Gimp.RunMode.INTERACTIVE)
expect_error('interactive without a display', status, message, 'no display')
if pixels(layer, 0, 0, 40, 30) != before:
    problems.append('interactive without a display: the layer changed')

with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
