# Runs inside gimp-console-3.0 (python-fu-eval): calls the filter cannot
# serve end with the 2.10 plug-in's status and leave every pixel alone.
# Writes "ok" or what went wrong to FENWIRE_RESULT.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

problems = []
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
W, H = 24, 16


def rgb_layer(image, name, parent=None):
    layer = Gimp.Layer.new(image, name, W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, parent, 0)
    buf = layer.get_buffer()
    buf.set(Gegl.Rectangle.new(0, 0, W, H), "R'G'B' u8",
            bytes((x * 37 + x // 3 * 90) % 256 for x in range(W * H * 3)))
    buf.flush()
    return layer


def pixels(drawable):
    return drawable.get_buffer().get(Gegl.Rectangle.new(0, 0, W, H), 1.0, None,
                                     Gegl.AbyssPolicy.NONE)


def run(image, drawables):
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', drawables)
    return proc.run(config).index(0)


def check(what, image, drawables, status):
    before = [pixels(d) for d in drawables]
    got = run(image, drawables)
    if got != status:
        problems.append('%s: status %s, want %s' % (what, got.value_nick, status.value_nick))
    if [pixels(d) for d in drawables] != before:
        problems.append('%s: pixels changed' % what)


# An indexed drawable is neither RGB nor gray.
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
layer = rgb_layer(image, 'indexed')
image.convert_indexed(Gimp.ConvertDitherType.NONE, Gimp.ConvertPaletteType.GENERATE,
                      16, False, False, '')
check('indexed drawable', image, [layer], Gimp.PDBStatusType.EXECUTION_ERROR)

# The filter works on one drawable at a time.
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
a, b = rgb_layer(image, 'a'), rgb_layer(image, 'b')
check('two drawables', image, [a, b], Gimp.PDBStatusType.CALLING_ERROR)
check('no drawable', image, [], Gimp.PDBStatusType.CALLING_ERROR)

# GIMP cannot merge into a layer group or a layer with locked pixels.
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
group = Gimp.GroupLayer.new(image, 'group')
image.insert_layer(group, None, 0)
inner = Gimp.Layer.new(image, 'inner', W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                       Gimp.LayerMode.NORMAL)
image.insert_layer(inner, group, 0)
check('layer group', image, [group], Gimp.PDBStatusType.EXECUTION_ERROR)
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
locked = rgb_layer(image, 'locked')
locked.set_lock_content(True)
check('locked pixels', image, [locked], Gimp.PDBStatusType.EXECUTION_ERROR)

# Nor into a layer (or its mask) inside a group whose pixels are locked, at
# any depth; an unlocked group is no obstacle.
def grouped(depth, lock_outer):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    parent = None
    outer = None
    for k in range(depth):
        g = Gimp.GroupLayer.new(image, 'group%d' % k)
        image.insert_layer(g, parent, 0)
        outer = outer or g
        parent = g
    layer = rgb_layer(image, 'inner', parent)
    if lock_outer:
        outer.set_lock_content(True)
    return image, layer


image, layer = grouped(1, True)
check('locked parent', image, [layer], Gimp.PDBStatusType.EXECUTION_ERROR)
image, layer = grouped(2, True)
check('locked outer group', image, [layer], Gimp.PDBStatusType.EXECUTION_ERROR)
image, layer = grouped(1, True)
mask = layer.create_mask(Gimp.AddMaskType.WHITE)
layer.add_mask(mask)
check('mask in a locked group', image, [mask], Gimp.PDBStatusType.EXECUTION_ERROR)
image, layer = grouped(2, False)
before = pixels(layer)
if run(image, [layer]) != Gimp.PDBStatusType.SUCCESS:
    problems.append('layer in an unlocked group: not a success')
elif pixels(layer) == before:
    problems.append('layer in an unlocked group: nothing changed')

# A selection that misses the layer leaves nothing to do.
image = Gimp.Image.new(W + 20, H + 20, Gimp.ImageBaseType.RGB)
off = rgb_layer(image, 'off')
off.set_offsets(20, 20)
image.select_rectangle(Gimp.ChannelOps.REPLACE, 0, 0, 10, 10)
check('selection outside the layer', image, [off], Gimp.PDBStatusType.SUCCESS)

# One drawable of the same image still works.
if run(image, [a]) != Gimp.PDBStatusType.SUCCESS:
    problems.append('one drawable: not a success')

with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
