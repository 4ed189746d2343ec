# Shared by the GUI drivers (gui_*_driver.py), which run inside gimp-3.0;
# gui-lib.sh's start_gimp puts this folder on sys.path. Layers are 120 x 90,
# their bytes in FENWIRE_WORK as the check scripts wrote them.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

work = os.environ['FENWIRE_WORK']
W, H = 120, 90
rect = Gegl.Rectangle.new(0, 0, W, H)
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')


def filled_layer(image, name, src, image_type, fmt):
    """A new top layer NAME of IMAGE holding the bytes of SRC.in."""
    layer = Gimp.Layer.new(image, name, W, H, image_type, 100.0, Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    buf = layer.get_buffer()
    buf.set(rect, fmt, open(os.path.join(work, src + '.in'), 'rb').read())
    buf.flush()
    return layer


def run_and_save(image, layer, name, run_mode, fmt):
    """Runs the filter on LAYER; writes its bytes to NAME.out and the status
    to NAME.status, and returns the bytes."""
    config = proc.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    out = layer.get_buffer().get(rect, 1.0, fmt, Gegl.AbyssPolicy.NONE)
    open(os.path.join(work, name + '.out'), 'wb').write(out)
    open(os.path.join(work, name + '.status'), 'w').write(status.value_nick + '\n')
    return out
