# Runs inside gimp-3.0 (GUI, python-fu-eval) for gimp3-menu.sh: an image
# with one RGB layer in a display; the check script picks Filters ->
# Edge-Detect -> "Fenwire (live)..." and accepts GIMP's filter dialog. Then
# the layer must hold fenwire:lines in its filter stack; saved as XCF and
# reopened, the stack must still hold it and give the same pixels. Writes
# what it found to FENWIRE_WORK/result.
import os
import time

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl, Gio

work = os.environ['FENWIRE_WORK']
W, H = 120, 90
FMT = "R'G'B' u8"
rect = Gegl.Rectangle.new(0, 0, W, H)


def result(text):
    with open(os.path.join(work, 'result'), 'w') as f:
        f.write(text + '\n')


def pixels(layer):
    return bytes(layer.get_buffer().get(rect, 1.0, FMT, Gegl.AbyssPolicy.NONE))


data = bytearray(W * H * 3)
for y in range(H):
    for x in range(W):
        v = 230 if (x - 60) ** 2 + (y - 45) ** 2 < 900 else 20 + x // 4
        data[(y * W + x) * 3:(y * W + x) * 3 + 3] = bytes([v, v, v])
data = bytes(data)
image = Gimp.Image.new(W, H, Gimp.ImageBaseType.RGB)
layer = Gimp.Layer.new(image, 'fixture', W, H, Gimp.ImageType.RGB_IMAGE, 100.0,
                       Gimp.LayerMode.NORMAL)
image.insert_layer(layer, None, 0)
buf = layer.get_buffer()
buf.set(rect, FMT, data)
buf.flush()
display = Gimp.Display.new(image)
Gimp.displays_flush()
open(os.path.join(work, 'ready'), 'w').write('ready\n')

# While the dialog is open the filter is GIMP's preview; the check script
# says when the dialog has been accepted and is gone.
for _ in range(300):
    if os.path.exists(os.path.join(work, 'accepted')):
        break
    time.sleep(0.2)
time.sleep(1)
stack = [f.get_operation_name() for f in layer.get_filters()]
if stack != ['fenwire:lines']:
    result('the layer has %r in its filter stack, not fenwire:lines' % stack)
else:
    path = os.path.join(work, 'menu.xcf')
    Gimp.file_save(Gimp.RunMode.NONINTERACTIVE, image, Gio.File.new_for_path(path), None)
    again = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE, Gio.File.new_for_path(path))
    layer2 = again.get_layers()[0]
    stack2 = [f.get_operation_name() for f in layer2.get_filters()]
    if stack2 != ['fenwire:lines']:
        result('the reopened XCF has %r in its filter stack' % stack2)
    elif pixels(layer) != data or pixels(layer2) != data:
        result('the layer under the filter changed (the filter is not non-destructive)')
    else:
        layer.merge_filters()
        layer2.merge_filters()
        if pixels(layer) == data:
            result('the filter from the menu changed nothing')
        elif pixels(layer) != pixels(layer2):
            result('the reopened filter gives other pixels than the saved one')
        else:
            result('ok')
    again.delete()
display.delete()
open(os.path.join(work, 'done'), 'w').write('done\n')
