# Runs inside gimp-console-3.0 (python-fu-eval): builds each case's image
# from its raw fixture, runs plug-in-fenwire on it and dumps the layer's
# bytes. Cases run in table order in one GIMP start, so "last" cases see
# what earlier cases left behind. Paths come from FENWIRE_CASES and
# FENWIRE_WORK.
import os
import traceback

import gi
gi.require_version('Gimp', '3.0')
gi.require_version('Gegl', '0.4')
from gi.repository import Gimp, Gegl

FORMATS = {1: "Y' u8", 2: "Y'A u8", 3: "R'G'B' u8", 4: "R'G'B'A u8"}
TYPES = {1: Gimp.ImageType.GRAY_IMAGE, 2: Gimp.ImageType.GRAYA_IMAGE,
         3: Gimp.ImageType.RGB_IMAGE, 4: Gimp.ImageType.RGBA_IMAGE}
RUN = {'script': Gimp.RunMode.NONINTERACTIVE,
       'last': Gimp.RunMode.WITH_LAST_VALS}
NAMES = ['mode', 'threshold', 'amount', 'steps', 'desaturate', 'invert',
         'thinning', 'isolation', 'color']


def fenwire_cases(table, work):
    proc = Gimp.get_pdb().lookup_procedure('plug-in-fenwire')
    for line in open(table):
        line = line.split('#', 1)[0].split()
        if not line:
            continue
        name, bpp, w, h, run = line[0], int(line[1]), int(line[2]), int(line[3]), line[4]
        args = line[5:14]
        # Flags (plain, changes) are for the check script.
        opts = dict(o.split('=', 1) if '=' in o else (o, '') for o in line[14:])
        status_path = os.path.join(work, name + '.status')
        try:
            ox, oy = (int(v) for v in opts.get('offset', '0,0').split(','))
            base = Gimp.ImageBaseType.GRAY if bpp <= 2 else Gimp.ImageBaseType.RGB
            image = Gimp.Image.new(w + ox + 3 * (ox > 0), h + oy + 2 * (oy > 0), base)
            layer = Gimp.Layer.new(image, name, w, h, TYPES[bpp], 100.0,
                                   Gimp.LayerMode.NORMAL)
            image.insert_layer(layer, None, 0)
            layer.set_offsets(ox, oy)
            rect = Gegl.Rectangle.new(0, 0, w, h)
            data = open(os.path.join(work, name + '.in'), 'rb').read()
            buf = layer.get_buffer()
            buf.set(rect, FORMATS[bpp], data)
            buf.flush()
            if 'sel' in opts:
                x, y, sw, sh = (int(v) for v in opts['sel'].split(','))
                image.select_rectangle(Gimp.ChannelOps.REPLACE, x, y, sw, sh)

            config = proc.create_config()
            config.set_property('run-mode', RUN[run])
            config.set_property('image', image)
            config.set_core_object_array('drawables', [layer])
            if run == 'script':
                for key, value in zip(NAMES, args):
                    config.set_property(key, int(value))
            # Named arguments past the nine: extra=NAME:VALUE;NAME:VALUE,
            # VALUE a flag, a number or a choice's nick.
            for item in filter(None, opts.get('extra', '').split(';')):
                key, value = item.split(':', 1)
                if value in ('true', 'false'):
                    config.set_property(key, value == 'true')
                elif value.lstrip('-').isdigit():
                    config.set_property(key, int(value))
                else:
                    config.set_property(key, value)
                    # An unknown nick only warns: make sure it took.
                    if config.get_property(key) != value:
                        raise ValueError('%s did not take %r' % (key, value))
            result = proc.run(config)
            status = result.index(0)

            out = layer.get_buffer().get(rect, 1.0, FORMATS[bpp],
                                         Gegl.AbyssPolicy.NONE)
            with open(os.path.join(work, name + '.out'), 'wb') as f:
                f.write(out)
            with open(status_path, 'w') as f:
                f.write(status.value_nick + '\n')
            image.delete()
        except Exception:
            with open(status_path, 'w') as f:
                f.write('exception\n' + traceback.format_exc())


fenwire_cases(os.environ['FENWIRE_CASES'], os.environ['FENWIRE_WORK'])
