# Runs inside gimp-console-3.0 (python-fu-eval): every case of the path
# table (FENWIRE_PATH_TABLE) on its fixture in FENWIRE_PATH_WORK, writing
# NAME.got as ../path/path_cases.py reads it. Writes "ok" to FENWIRE_RESULT
# once all cases ran.
import os

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl, Gio

work = os.environ['FENWIRE_PATH_WORK']
proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire-path')
NAMES = ['mode', 'threshold', 'amount', 'steps', 'desaturate', 'invert',
         'thinning', 'isolation', 'color', 'despeckle', 'prune']
STATUS = {Gimp.PDBStatusType.SUCCESS: 'success',
          Gimp.PDBStatusType.EXECUTION_ERROR: 'execution',
          Gimp.PDBStatusType.CALLING_ERROR: 'calling'}


def pixels(d):
    return d.get_buffer().get(Gegl.Rectangle.new(0, 0, d.get_width(), d.get_height()),
                              1.0, None, Gegl.AbyssPolicy.NONE)


def run_case(f):
    name, w, h = f[0], int(f[2]), int(f[3])
    image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE,
                           Gio.File.new_for_path('%s/%s.png' % (work, name)))
    layer = image.get_layers()[0]
    photo = []
    curved = []
    for o in f[16:]:
        k, v = o.split('=')
        if k == 'photo':
            photo = [i.split(':', 1) for i in v.split(';') if i]
            continue
        n = [int(x) for x in v.split(',')]
        if k in ('curves', 'join'):
            curved.append((k, n[0] == 1))
        elif k == 'offset':
            image.resize(w + 2 * n[0], h + 2 * n[1], n[0], n[1])
        elif k == 'sel':
            image.select_rectangle(Gimp.ChannelOps.REPLACE, *n)
    before = pixels(layer)
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.NONINTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    for key, value in zip(NAMES, f[4:15]):
        config.set_property(key, int(value))
    config.set_property('simplify', float(f[15]))
    for key, value in curved:
        config.set_property(key, value)
    for key, value in photo:
        if value in ('true', 'false'):
            config.set_property(key, value == 'true')
        elif value.isdigit():
            config.set_property(key, int(value))
        else:
            config.set_property(key, value)
            if config.get_property(key) != value:
                raise ValueError('%s did not take %r' % (key, value))
    result = proc.run(config)
    status = result.index(0)
    out = ['status %s' % STATUS.get(status, status.value_nick),
           'unchanged %d' % (pixels(layer) == before),
           'paths %d' % len(image.get_paths())]
    if status != Gimp.PDBStatusType.SUCCESS:
        out.append('message %s' % (result.index(1) if result.length() > 1 else ''))
    for path in image.get_paths():
        if path.get_name() != 'Fenwire lines':
            continue
        out.append('path')
        for s in path.get_strokes():
            _type, points, closed = path.stroke_get_points(s)
            out.append('stroke %d %s' % (closed, ' '.join(repr(v) for v in points)))
    with open('%s/%s.got' % (work, name), 'w') as g:
        g.write('\n'.join(out) + '\n')
    image.delete()


problems = []
for line in open(os.environ['FENWIRE_PATH_TABLE']):
    f = line.split('#')[0].split()
    if f:
        try:
            run_case(f)
        except Exception as e:  # the host side reports the missing case
            problems.append('%s: %r' % (f[0], e))
# The rest needs the shared table's fixtures; a second table only runs its
# cases.
if not os.environ.get('FENWIRE_PATH_CASES_ONLY'):
    # Interactive with a selection beside the layer: no dialog (gimp-console has
    # no display, so one would fail), no path, success.
    image = Gimp.Image.new(40, 30, Gimp.ImageBaseType.GRAY)
    layer = Gimp.Layer.new(image, 'beside', 20, 20, Gimp.ImageType.GRAY_IMAGE, 100.0,
                           Gimp.LayerMode.NORMAL)
    image.insert_layer(layer, None, 0)
    layer.set_offsets(20, 10)
    image.select_rectangle(Gimp.ChannelOps.REPLACE, 0, 0, 10, 10)
    config = proc.create_config()
    config.set_property('run-mode', Gimp.RunMode.INTERACTIVE)
    config.set_property('image', image)
    config.set_core_object_array('drawables', [layer])
    status = proc.run(config).index(0)
    if status != Gimp.PDBStatusType.SUCCESS or image.get_paths():
        problems.append('interactive beside the layer: %s, %d paths' %
                        (status.value_nick, len(image.get_paths())))
    image.delete()

    # With last values left raw in GIMP's file (as an older run or an edited
    # file may leave them): invert 2 is on and colour 7 white, as for a script;
    # thinning is on anyway. Written as NAME.got for the host side to compare.
    settings = os.path.join(Gimp.directory(), 'plug-in-settings')
    os.makedirs(settings, exist_ok=True)
    with open(os.path.join(settings, 'GimpProcedureConfigRun-plug-in-fenwire-path.last'), 'w') as f:
        f.write('# settings\n\n(mode 6)\n(threshold 100)\n(invert 2)\n(thinning 0)\n'
                '(color 7)\n(despeckle 3)\n(prune 2)\n(simplify 1.5)\n\n# end of settings\n')
    try:
        image = Gimp.file_load(Gimp.RunMode.NONINTERACTIVE,
                               Gio.File.new_for_path('%s/gray_sobel.png' % work))
        layer = image.get_layers()[0]
        before = pixels(layer)
        config = proc.create_config()
        config.set_property('run-mode', Gimp.RunMode.WITH_LAST_VALS)
        config.set_property('image', image)
        config.set_core_object_array('drawables', [layer])
        status = proc.run(config).index(0)
        out = ['status %s' % STATUS.get(status, status.value_nick),
               'unchanged %d' % (pixels(layer) == before),
               'paths %d' % len(image.get_paths())]
        for path in image.get_paths():
            if path.get_name() == 'Fenwire lines':
                out.append('path')
                for s in path.get_strokes():
                    _type, points, closed = path.stroke_get_points(s)
                    out.append('stroke %d %s' % (closed, ' '.join(repr(v) for v in points)))
        with open('%s/last-values.got' % work, 'w') as g:
            g.write('\n'.join(out) + '\n')
        image.delete()
    except Exception as e:
        problems.append('with last values: %r' % e)

with open(os.environ['FENWIRE_RESULT'], 'w') as r:
    r.write('\n'.join(problems) if problems else 'ok')
