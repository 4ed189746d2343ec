# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-help.sh: the filter's
# dialog, then the path's, each on its own image; the check script asks
# for help in each and closes it with Escape. Writes NAME.status into
# FENWIRE_WORK after each.
import os

# gui_common first: it picks the versions of Gimp and Gegl.
from gui_common import W, H, work, filled_layer
from gi.repository import Gimp


def dialog(name, procedure):
    image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
    layer = filled_layer(image, name, 'help', Gimp.ImageType.RGB_IMAGE, "R'G'B' u8")
    display = Gimp.Display.new(image)
    proc = Gimp.get_pdb().lookup_procedure(procedure)
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    open(os.path.join(work, name + '.status'), 'w').write(status.value_nick + '\n')
    display.delete()


dialog('filter', 'plug-in-fenwire')
dialog('path', 'plug-in-fenwire-path')
open(os.path.join(work, 'done'), 'w').write('done\n')
