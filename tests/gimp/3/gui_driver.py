# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-check.sh:
#   1. interactive run on gui1 (the check script picks Sobel, the black
#      target and the inverted image, and presses Return); then one Ctrl+Z
#      in the image window must bring back the original (gui1.undone),
#   2. run with last values on gui2: must repeat what the dialog stored,
#   3. interactive run on gui3, cancelled with Escape: must change nothing.
# Each writes NAME.out (layer bytes) and NAME.status into FENWIRE_WORK.
import os
import time

# gui_common first: it picks the versions of Gimp and Gegl.
from gui_common import W, H, rect, work, filled_layer, run_and_save
from gi.repository import Gimp, Gegl


def step(name, run_mode, undo=False):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    # Only the filter's own change goes on the undo stack.
    image.undo_disable()
    layer = filled_layer(image, name, name, Gimp.ImageType.RGB_IMAGE, "R'G'B' u8")
    image.undo_enable()
    display = Gimp.Display.new(image)
    out = run_and_save(image, layer, name, run_mode, "R'G'B' u8")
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
