# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-check.sh:
#   1. interactive run on gui1 (the check script picks Sobel, the black
#      target and the inverted image, and presses Return); then one Ctrl+Z
#      in the image window must bring back the original (gui1.undone),
#   2. run with last values on gui2: must repeat what the dialog stored,
#   3. interactive run on gui3, cancelled with Escape: must change nothing.
# Each writes NAME.out (layer bytes) and NAME.status into FENWIRE_WORK.
import os
import time

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

work = os.environ['FENWIRE_WORK']
W, H = 120, 90
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')


def step(name, run_mode, undo=False):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = Gimp.Layer.new(image, name, W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    # Only the filter's own change goes on the undo stack.
    image.undo_disable()
    image.insert_layer(layer, None, 0)
    rect = Gegl.Rectangle.new(0, 0, W, H)
    buf = layer.get_buffer()
    buf.set(rect, "R'G'B' u8", open(os.path.join(work, name + '.in'), 'rb').read())
    buf.flush()
    image.undo_enable()
    display = Gimp.Display.new(image)
    config = proc.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    out = layer.get_buffer().get(rect, 1.0, "R'G'B' u8", Gegl.AbyssPolicy.NONE)
    open(os.path.join(work, name + '.out'), 'wb').write(out)
    open(os.path.join(work, name + '.status'), 'w').write(status.value_nick + '\n')
    if undo:
        # The check script now presses Ctrl+Z; wait for the pixels to move.
        now = out
        for _ in range(150):
            time.sleep(0.2)
            now = layer.get_buffer().get(rect, 1.0, "R'G'B' u8", Gegl.AbyssPolicy.NONE)
            if now != out:
                break
        open(os.path.join(work, name + '.undone'), 'wb').write(now)
    display.delete()


step('gui1', Gimp.RunMode.INTERACTIVE, undo=True)
step('gui2', Gimp.RunMode.WITH_LAST_VALS)
step('gui3', Gimp.RunMode.INTERACTIVE)
open(os.path.join(work, 'done'), 'w').write('done\n')
