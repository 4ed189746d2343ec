# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-cleanup.sh: an
# interactive run on c1 (the check script sets the clean-up controls and
# presses Return), a run with last values on c2, and an interactive run on
# c3 (the check script stores thinning off first, then tries the prune
# size).
# Each writes NAME.out and NAME.status into FENWIRE_WORK.
import os
import time

# gui_common first: it picks the versions of Gimp and Gegl.
from gui_common import W, H, work, filled_layer, run_and_save
from gi.repository import Gimp


def step(name, run_mode):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = filled_layer(image, name, name, Gimp.ImageType.RGB_IMAGE, "R'G'B' u8")
    display = Gimp.Display.new(image)
    run_and_save(image, layer, name, run_mode, "R'G'B' u8")
    display.delete()


step('c1', Gimp.RunMode.INTERACTIVE)
step('c2', Gimp.RunMode.WITH_LAST_VALS)
open(os.path.join(work, 'c2.done'), 'w').write('done\n')
# The check script reads the stored values before the next dialog.
while not os.path.exists(os.path.join(work, 'c3.go')):
    time.sleep(0.2)
step('c3', Gimp.RunMode.INTERACTIVE)
open(os.path.join(work, 'done'), 'w').write('done\n')
