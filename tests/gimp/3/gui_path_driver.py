# Runs inside gimp-3.0 (GUI, python-fu-eval) for gui-path.sh: "Fenwire to
# Path..." interactively on the fixture (the check script presses OK), then
# with last values on a fresh copy. Each run writes NAME.got (see
# tests/gimp/path/path_cases.py) into FENWIRE_PATH_WORK, then "done". The
# interactive run also writes interactive.state: whether the new path is
# visible and selected, then how many paths are left once the check script
# has pressed Ctrl+Z once in the image window.
import os
import time

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl, Gio

work = os.environ['FENWIRE_PATH_WORK']
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire-path')


def pixels(d):
    return d.get_buffer().get(Gegl.Rectangle.new(0, 0, d.get_width(), d.get_height()),
                              1.0, None, Gegl.AbyssPolicy.NONE)


def state(image):
    paths = [p for p in image.get_paths() if p.get_name() == 'Fenwire lines']
    selected = [p.get_name() for p in image.get_selected_paths()]
    lines = ['visible %d' % (len(paths) == 1 and paths[0].get_visible()),
             'selected %d' % (selected == ['Fenwire lines'])]
    open(os.path.join(work, 'interactive.state'), 'w').write('\n'.join(lines) + '\n')
    open(os.path.join(work, 'interactive.undo'), 'w').write('go\n')
    left = len(image.get_paths())
    for _ in range(150):
        time.sleep(0.2)
        left = len(image.get_paths())
        if left == 0:
            break
    with open(os.path.join(work, 'interactive.state'), 'a') as f:
        f.write('after-undo %d\n' % left)


def step(name, run_mode):
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE,
                           Gio.File.new_for_path(os.path.join(work, 'fixture.png')))
    layer = image.get_layers()[0]
    display = Gimp.Display.new(image)
    before = pixels(layer)
    config = proc.create_config()
    config.set_property('run-mode', run_mode)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    out = ['status %s' % ('success' if status == Gimp.PDBStatusType.SUCCESS
                          else status.value_nick),
           'unchanged %d' % (pixels(layer) == before),
           'paths %d' % len(image.get_paths())]
    for path in image.get_paths():
        if path.get_name() == 'Fenwire lines':
            out.append('path')
            for s in path.get_strokes():
                _type, points, closed = path.stroke_get_points(s)
                out.append('stroke %d %s' % (closed, ' '.join(repr(v) for v in points)))
    with open(os.path.join(work, name + '.got'), 'w') as g:
        g.write('\n'.join(out) + '\n')
    if run_mode == Gimp.RunMode.INTERACTIVE:
        state(image)
    display.delete()


step('interactive', Gimp.RunMode.INTERACTIVE)
step('last', Gimp.RunMode.WITH_LAST_VALS)
open(os.path.join(work, 'done'), 'w').write('done\n')
