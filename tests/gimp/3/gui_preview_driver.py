# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-preview.sh, on a
# 960 x 720 RGB layer (bigger than the preview), in three GIMP starts
# (FENWIRE_PHASE): 1. an interactive run on p1 (the check script works the
# dialog and presses Return) and a run with last values on p2; 2. after a
# restart, a run with last values on p3 and an interactive run on p4 (the
# check script looks and presses Escape); 3. with a fault injected into
# the preview, an interactive run on p5 (Return); 4. the same on p6 with a
# fault in the picture's drawing. Each writes NAME.out and
# NAME.status into FENWIRE_WORK, and each phase "phaseN.done" at its end.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

work = os.environ['FENWIRE_WORK']
phase = os.environ['FENWIRE_PHASE']
W, H = 960, 720
rect = Gegl.Rectangle.new(0, 0, W, H)
fmt = "R'G'B' u8"
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')


def step(name, run_mode):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, name, W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    buf = layer.get_buffer()
    buf.set(rect, fmt, open(os.path.join(work, 'p.in'), 'rb').read())
    buf.flush()
    display = Gimp.Display.new(image)
    config = proc.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    out = layer.get_buffer().get(rect, 1.0, fmt, Gegl.AbyssPolicy.NONE)
    open(os.path.join(work, name + '.out'), 'wb').write(out)
    open(os.path.join(work, name + '.status'), 'w').write(status.value_nick + '\n')
    display.delete()


if phase == '1':
    step('p1', Gimp.RunMode.INTERACTIVE)
    step('p2', Gimp.RunMode.WITH_LAST_VALS)
elif phase == '2':
    step('p3', Gimp.RunMode.WITH_LAST_VALS)
    step('p4', Gimp.RunMode.INTERACTIVE)
elif phase == '3':
    step('p5', Gimp.RunMode.INTERACTIVE)
else:
    step('p6', Gimp.RunMode.INTERACTIVE)
open(os.path.join(work, 'phase%s.done' % phase), 'w').write('done\n')
