#!/usr/bin/python3
"""The "Fenwire to Path..." cases on the host side.

  path_cases.py prepare TABLE WORK PNG_TOOL FENWIRE
      fixtures WORK/NAME.png, and what each case must give: the fenwire
      tool's SVG of the same pixels (WORK/NAME.want), with the layer placed
      at its offsets in a canvas of the image's size
  path_cases.py check TABLE WORK HOST-LABEL
      compares WORK/NAME.got (written by the GIMP host) with WORK/NAME.want
  path_cases.py compare GOT SVG
      one .got against one SVG

A case's options: offset=X,Y, sel=X,Y,W,H, curves=1 and join=1 (the
tool's --curves and --join; plug-in-fenwire-path2 in GIMP 2.10, named
arguments in GIMP 3), photo=NAME:VALUE;... (GIMP 3 only).

A .got file: "status S" (success, execution, calling), "unchanged 0|1",
"paths N" (all the image's paths), "message TEXT" (the error, where the
host hands it back), then per path named "Fenwire lines" a
line "path", and per stroke "stroke CLOSED X Y X Y ..." with every control
point. Needs Debian's python3-pil for the padded inputs.
"""
import re
import subprocess
import sys

from PIL import Image

MODES = ['none', 'prewitt', 'gradient', 'roberts', 'differential', 'laplace', 'sobel']


def cases(table):
    for line in open(table):
        f = line.split('#')[0].split()
        if not f:
            continue
        c = dict(name=f[0], ch=int(f[1]), w=int(f[2]), h=int(f[3]),
                 vals=[int(v) for v in f[4:13]], despeckle=int(f[13]),
                 prune=int(f[14]), simplify=f[15], offset=(0, 0), sel=None)
        c['photo'] = []
        for o in f[16:]:
            k, v = o.split('=')
            if k == 'photo':
                # GIMP 3's named photo arguments, NAME:VALUE;...
                c['photo'] = [tuple(i.split(':', 1)) for i in v.split(';') if i]
            else:
                c[k] = tuple(int(n) for n in v.split(','))
        yield c


def photo_options(photo):
    """The fenwire tool's options for GIMP 3's photo arguments."""
    args, auto, rule = [], False, 'otsu'
    for k, v in photo:
        if k == 'smooth':
            args += ['--smooth', '%d.%d' % divmod(int(v), 10)]
        elif k in ('color-edges', 'nms') and v == 'true':
            args.append('--' + k)
        elif k == 'hysteresis':
            args += ['--hysteresis', v]
        elif k == 'hysteresis-auto' and v == 'true':
            args += ['--hysteresis', 'auto']
        elif k == 'min-length':
            args += ['--min-length', v]
        elif k == 'auto-threshold':
            auto = v == 'true'
        elif k == 'threshold-method':
            rule = v
        else:
            sys.exit('no tool option for %s:%s' % (k, v))
    if auto:
        args += ['-t', 'auto' if rule == 'edge' else 'otsu']
    return args


def image_size(c):
    # The hosts move the layer by resizing the canvas to 2 offsets larger.
    ox, oy = c['offset']
    return c['w'] + 2 * ox, c['h'] + 2 * oy


def box(c):
    """The selection's box on the layer, in image coordinates, or None."""
    ox, oy = c['offset']
    x0, y0, x1, y1 = ox, oy, ox + c['w'], oy + c['h']
    if c['sel']:
        sx, sy, sw, sh = c['sel']
        x0, y0, x1, y1 = max(x0, sx), max(y0, sy), min(x1, sx + sw), min(y1, sy + sh)
    return (x0, y0, x1 - x0, y1 - y0) if x1 > x0 and y1 > y0 else None


def svg_paths(text):
    """Each path as (closed, control points) the way GIMP holds a stroke:
    per anchor its handle in, the anchor, its handle out (on the anchor
    beside a straight piece); a closed path's first handle in comes from
    its last piece."""
    out = []
    for d in re.findall(r'<path d="([^"]*)"', text):
        closed = d.rstrip().endswith('Z')
        start, pieces = None, []
        for cmd, args in re.findall(r'([MLC])([^MLCZ]*)', d):
            nums = [float(n) for n in re.findall(r'-?[0-9.]+(?:e[+-]?[0-9]+)?', args)]
            pts = list(zip(nums[0::2], nums[1::2]))
            if cmd == 'M':
                start = pts[0]
            elif cmd == 'L':
                pieces.append((None, None, pts[0]))
            else:
                pieces.append((pts[0], pts[1], pts[2]))
        # A closed path ends with a curve back to its start, or a Z alone.
        closing = None
        if closed and pieces and pieces[-1][0] is not None and pieces[-1][2] == start:
            closing = pieces.pop()
        anchors = [start] + [p[2] for p in pieces]
        ctrl = []
        for k, a in enumerate(anchors):
            into = pieces[k - 1] if k > 0 else closing
            nxt = pieces[k] if k < len(pieces) else closing if closed else None
            ctrl += [into[1] if into and into[1] is not None else a, a,
                     nxt[0] if nxt and nxt[0] is not None else a]
        out.append((closed, ctrl))
    return out


def prepare(table, work, png_tool, fenwire):
    for seed, c in enumerate(cases(table), 1):
        n = c['name']
        src = '%s/%s.png' % (work, n)
        subprocess.run([png_tool, 'gen', str(c['w']), str(c['h']), str(c['ch']),
                        str(seed), src], check=True)
        layer = Image.open(src)
        layer.load()
        canvas = Image.new(layer.mode, image_size(c))
        canvas.paste(layer, c['offset'])
        padded = '%s/%s.image.png' % (work, n)
        canvas.save(padded)
        b = box(c)
        want = open('%s/%s.want' % (work, n), 'w')
        m, t, a, s, de, iv, th, _, co = c['vals']
        args = [fenwire, '-q', '-m', MODES[m], '-t', str(t), '-a', str(a), '-s', str(s),
                '--despeckle', str(c['despeckle']), '--prune', str(c['prune']),
                '--simplify', c['simplify']]
        # A selection beside the layer traces nothing, but settings the tool
        # refuses are refused whatever the selection.
        if b is not None:
            args += ['--region', '%d,%d,%d,%d' % b]
        args += ['--desaturate' if de else '--no-desaturate']
        if iv:
            args.append('--invert')
        if not th:
            args.append('--no-thinning')
        args += ['--target', 'white' if co else 'black']
        args += photo_options(c['photo'])
        args += ['--curves'] if c.get('curves') == (1,) else []
        args += ['--join'] if c.get('join') == (1,) else []
        svg = '%s/%s.svg' % (work, n)
        if c['photo']:
            # A photo case must trace other lines than the same settings
            # without its photo stages, or it would prove nothing.
            plain = '%s/%s.plain.svg' % (work, n)
            subprocess.run(args[:len(args) - len(photo_options(c['photo']))] +
                           [padded, plain], check=True)
            subprocess.run(args + [padded, svg], check=True)
            if open(plain).read() == open(svg).read():
                sys.exit('%s: the photo stages change nothing' % n)
        r = subprocess.run(args + [padded, svg])
        if r.returncode == 2:
            want.write('error\n')
        elif r.returncode != 0:
            sys.exit('fenwire failed on %s' % n)
        elif b is None:
            want.write('none\n')
        else:
            paths = svg_paths(open(svg).read())
            want.write('none\n' if not paths else repr(paths) + '\n')


def read_got(path):
    got = dict(status='not run', unchanged=None, paths=None, ours=[])
    try:
        lines = open(path).read().splitlines()
    except OSError:
        return got
    for line in lines:
        f = line.split()
        if not f:
            continue
        if f[0] == 'status':
            got['status'] = f[1]
        elif f[0] == 'unchanged':
            got['unchanged'] = f[1] == '1'
        elif f[0] == 'message':
            got['message'] = line[len('message '):]
        elif f[0] == 'paths':
            got['paths'] = int(f[1])
        elif f[0] == 'path':
            got['ours'].append([])
        elif f[0] == 'stroke':
            nums = [float(v) for v in f[2:]]
            got['ours'][-1].append((f[1] in ('1', 'True', '#t'), list(zip(nums[0::2], nums[1::2]))))
    return got


def problem(c, want, got):
    if got['status'] == 'not run':
        return 'the case did not run'
    if want == 'error':
        if got['status'] != 'execution':
            return 'status %s, want an execution error' % got['status']
        # Hosts that hand back the error's text: it says what to change.
        reason = 'turn Thinning on' if not c['vals'][6] else 'turn Desaturate on'
        if 'message' in got and reason not in got['message']:
            return 'error message %r does not say %r' % (got['message'], reason)
    elif got['status'] != 'success':
        return 'status %s' % got['status']
    if got['unchanged'] is not True:
        return 'the layer changed'
    if want in ('error', 'none'):
        if got['paths'] != 0:
            return '%s paths added, want none' % got['paths']
        return None
    if got['paths'] != 1 or len(got['ours']) != 1:
        return '%s paths in the image, %d named "Fenwire lines"; want one' % (
            got['paths'], len(got['ours']))
    strokes = got['ours'][0]
    for k, (closed, ctrl) in enumerate(strokes):
        if len(ctrl) % 3 != 0:
            return 'stroke %d has %d control points, not anchors with two handles' % (k, len(ctrl))
    wanted = eval(want)
    if len(strokes) != len(wanted):
        return '%d strokes, the SVG has %d paths' % (len(strokes), len(wanted))
    # Handles are on a 0.001 px grid: written as the SVG writes them, read
    # back within rounding.
    for k, ((gc, g), (wc, w)) in enumerate(zip(strokes, wanted)):
        if gc != wc or len(g) != len(w) or any(
                abs(a[0] - b[0]) > 1e-9 or abs(a[1] - b[1]) > 1e-9 for a, b in zip(g, w)):
            return 'stroke %d: %s\n      SVG path %d: %s' % (k, (gc, g), k, (wc, w))
    return None


def check(table, work, label):
    fails = 0
    total = 0
    for c in cases(table):
        total += 1
        want = open('%s/%s.want' % (work, c['name'])).read().strip()
        p = problem(c, want, read_got('%s/%s.got' % (work, c['name'])))
        if p:
            fails += 1
            print('FAIL %s %s: %s' % (label, c['name'], p))
        else:
            print('ok   %s %s (%s)' % (label, c['name'],
                                       want if want in ('none', 'error') else 'path'))
    if fails:
        print('%d of %d cases failed' % (fails, total))
    return 1 if fails else 0


def compare(got_file, svg_file):
    """One .got against one SVG; for the GUI tests."""
    paths = svg_paths(open(svg_file).read())
    want = repr(paths) if paths else 'none'
    c = dict(vals=[0, 0, 0, 0, 1, 0, 1, 0, 255])
    p = problem(c, want, read_got(got_file))
    if p:
        print(p)
        return 1
    return 0


if __name__ == '__main__':
    if sys.argv[1] == 'compare':
        sys.exit(compare(*sys.argv[2:4]))
    elif sys.argv[1] == 'prepare':
        prepare(*sys.argv[2:6])
    elif sys.argv[1] == 'check':
        sys.exit(check(*sys.argv[2:5]))
    else:
        sys.exit(__doc__)
