# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-gray.sh: one
# interactive run on a gray layer (gray1), whose result goes to gray1.out
# and gray1.status in FENWIRE_WORK; then one on a layer the selection
# misses (off.status, off.changed), which must not open the dialog.
# gui_common first: it picks the versions of Gimp and Gegl.
from gui_common import W, H, filled_layer, run_and_save
from gi.repository import Gimp


image = Gimp.Image.new(W, H, Gimp.ImageBaseType.GRAY)
layer = filled_layer(image, 'gray1', 'gray1', Gimp.ImageType.GRAY_IMAGE, "Y' u8")
display = Gimp.Display.new(image)
run_and_save(image, layer, 'gray1', Gimp.RunMode.INTERACTIVE, "Y' u8")
display.delete()

image = Gimp.Image.new(W + 20, H + 20, Gimp.ImageBaseType.GRAY)
layer = filled_layer(image, 'off', 'gray1', Gimp.ImageType.GRAY_IMAGE, "Y' u8")
layer.set_offsets(20, 20)
image.select_rectangle(Gimp.ChannelOps.REPLACE, 0, 0, 10, 10)
display = Gimp.Display.new(image)
run_and_save(image, layer, 'off', Gimp.RunMode.INTERACTIVE, "Y' u8")
display.delete()
