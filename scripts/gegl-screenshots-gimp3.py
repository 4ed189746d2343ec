# Runs inside gimp-3.0 for scripts/gegl-screenshots: the sample photo in a
# display, with fenwire:lines (Sobel, threshold 100) as a layer filter left
# unmerged. Waits until the screenshots are taken.
import os
import time
import traceback

import gi
gi.require_version('Gimp', '3.0')
from gi.repository import Gimp, Gio

work = os.environ['FENWIRE_WORK']
try:
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE,
                           Gio.File.new_for_path('/src/samples/astronaut.png'))
    layer = image.get_layers()[0]
    f = Gimp.DrawableFilter.new(layer, 'fenwire:lines', '')
    config = f.get_config()
    config.set_property('mode', 'sobel')
    config.set_property('threshold', 100)
    layer.append_filter(f)
    Gimp.Display.new(image)
    Gimp.displays_flush()
    with open(os.path.join(work, 'ready'), 'w') as out:
        out.write('\n'.join(x.get_name() for x in layer.get_filters()) + '\n')
    for _ in range(600):
        if os.path.exists(os.path.join(work, 'quit')):
            break
        time.sleep(0.2)
except Exception:
    with open(os.path.join(work, 'ready'), 'w') as out:
        out.write(traceback.format_exc())
