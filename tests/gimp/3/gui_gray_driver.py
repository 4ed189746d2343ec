# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-gray.sh: one
# interactive run on a gray layer (gray1), whose result goes to gray1.out
# and gray1.status in FENWIRE_WORK; then one on a layer the selection
# misses (off.status, off.changed), which must not open the dialog.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

work = os.environ['FENWIRE_WORK']
W, H = 120, 90
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.GRAY)
layer = Gimp.Layer.new(image, 'gray1', W, H, Gimp.ImageType.GRAY_IMAGE, 100.0,
                       Gimp.LayerMode.NORMAL)
image.insert_layer(layer, None, 0)
rect = Gegl.Rectangle.new(0, 0, W, H)
buf = layer.get_buffer()
buf.set(rect, "Y' u8", open(os.path.join(work, 'gray1.in'), 'rb').read())
buf.flush()
display = Gimp.Display.new(image)
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
config = proc.create_config()
config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
config.set_property('image', image)
config.set_core_object_array('drawables', [layer])
status = proc.run(config).index(0)
out = layer.get_buffer().get(rect, 1.0, "Y' u8", Gegl.AbyssPolicy.NONE)
open(os.path.join(work, 'gray1.out'), 'wb').write(out)
open(os.path.join(work, 'gray1.status'), 'w').write(status.value_nick + '\n')
display.delete()

image = Gimp.Image.new(W + 20, H + 20, Gimp.ImageBaseType.GRAY)
layer = Gimp.Layer.new(image, 'off', W, H, Gimp.ImageType.GRAY_IMAGE, 100.0,
                       Gimp.LayerMode.NORMAL)
image.insert_layer(layer, None, 0)
layer.set_offsets(20, 20)
buf = layer.get_buffer()
buf.set(rect, "Y' u8", open(os.path.join(work, 'gray1.in'), 'rb').read())
buf.flush()
image.select_rectangle(Gimp.ChannelOps.REPLACE, 0, 0, 10, 10)
display = Gimp.Display.new(image)
config = proc.create_config()
config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
config.set_property('image', image)
config.set_core_object_array('drawables', [layer])
status = proc.run(config).index(0)
out = layer.get_buffer().get(rect, 1.0, "Y' u8", Gegl.AbyssPolicy.NONE)
open(os.path.join(work, 'off.out'), 'wb').write(out)
open(os.path.join(work, 'off.status'), 'w').write(status.value_nick + '\n')
display.delete()
