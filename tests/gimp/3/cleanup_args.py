# Runs inside gimp-console-3.0 (python-fu-eval): the clean-up arguments are
# taken by name, alone or together, in every layout and where they cannot
# apply, and the nine settings passed alongside still reach the run (a
# layer filtered with the same nine and different clean-up sizes of 0 must
# match one filtered without them). Writes "ok" or what went wrong to
# FENWIRE_RESULT.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

problems = []
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
W, H = 33, 21
FORMATS = {1: "Y' u8", 2: "Y'A u8", 3: "R'G'B' u8", 4: "R'G'B'A u8"}
TYPES = {1: Gimp.ImageType.GRAY_IMAGE, 2: Gimp.ImageType.GRAYA_IMAGE,
         3: Gimp.ImageType.RGB_IMAGE, 4: Gimp.ImageType.RGBA_IMAGE}


def run(bpp, nine, extra):
    base = Gimp.ImageBaseType.GRAY if bpp <= 2 else Gimp.ImageBaseType.RGB
    image = Gimp.Image.new(W, H, base)
    layer = Gimp.Layer.new(image, 'l', W, H, TYPES[bpp], 100.0, Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    rect = Gegl.Rectangle.new(0, 0, W, H)
    buf = layer.get_buffer()
    buf.set(rect, FORMATS[bpp],
            bytes((i * 53 + (i // 7) * 29) % 256 for i in range(W * H * bpp)))
    buf.flush()
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    for key, value in nine.items():
        config.set_property(key, value)
    for key, value in extra.items():
        config.set_property(key, value)
    status = proc.run(config).index(0)
    out = layer.get_buffer().get(rect, 1.0, FORMATS[bpp], Gegl.AbyssPolicy.NONE)
    image.delete()
    return status, out


nines = [
    {'mode': 0, 'threshold': 100},
    {'mode': 6, 'threshold': 90, 'color': 0},
    {'mode': 1, 'desaturate': 0, 'invert': 1},
    {'mode': 5, 'thinning': 0},
]
extras = [
    {'despeckle': 10},
    {'prune': 8},
    {'auto-threshold': True},
    {'despeckle': 4, 'prune': 6, 'auto-threshold': True},
    {'despeckle': 2**31 - 1, 'prune': 2**31 - 1},
]
for bpp in (1, 2, 3, 4):
    for nine in nines:
        _, plain = run(bpp, nine, {})
        status, zero = run(bpp, nine, {'despeckle': 0, 'prune': 0,
                                       'auto-threshold': False})
        if status != Gimp.PDBStatusType.SUCCESS or zero != plain:
            problems.append('bpp %d %s: clean-up off does not give the plain result'
                            % (bpp, nine))
        for extra in extras:
            status, _ = run(bpp, nine, extra)
            if status != Gimp.PDBStatusType.SUCCESS:
                problems.append('bpp %d %s %s: status %s'
                                % (bpp, nine, extra, status.value_nick))

with open(os.environ['FENWIRE_RESULT'], 'w') as f:
    f.write('ok\n' if not problems else '\n'.join(problems) + '\n')
