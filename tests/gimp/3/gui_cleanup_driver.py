# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-cleanup.sh: an
# interactive run on c1 (the check script sets the clean-up controls and
# presses Return), a run with last values on c2, and an interactive run on
# c3 (the check script stores thinning off first, then tries the prune
# size).
# Each writes NAME.out and NAME.status into FENWIRE_WORK.
import os
import time

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

work = os.environ['FENWIRE_WORK']
W, H = 120, 90
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')


def step(name, run_mode):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, name, W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    rect = Gegl.Rectangle.new(0, 0, W, H)
    buf = layer.get_buffer()
    buf.set(rect, "R'G'B' u8", open(os.path.join(work, name + '.in'), 'rb').read())
    buf.flush()
    display = Gimp.Display.new(image)
    config = proc.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    out = layer.get_buffer().get(rect, 1.0, "R'G'B' u8", Gegl.AbyssPolicy.NONE)
    open(os.path.join(work, name + '.out'), 'wb').write(out)
    open(os.path.join(work, name + '.status'), 'w').write(status.value_nick + '\n')
    display.delete()


step('c1', Gimp.RunMode.INTERACTIVE)
step('c2', Gimp.RunMode.WITH_LAST_VALS)
open(os.path.join(work, 'c2.done'), 'w').write('done\n')
# The check script reads the stored values before the next dialog.
while not os.path.exists(os.path.join(work, 'c3.go')):
    time.sleep(0.2)
step('c3', Gimp.RunMode.INTERACTIVE)
open(os.path.join(work, 'done'), 'w').write('done\n')
