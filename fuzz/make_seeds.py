#!/usr/bin/env python3
"""Writes the seed corpus, fuzz/corpus/<target>/, from cases described in the byte layout that
each fuzz case reads (fuzz/harness/*_case.cpp). Run it again after changing a layout."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def i32(v):
    return struct.pack('<i', v)


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def side(n):  # small(1, 64)
    return bytes([n - 1])


def pixels(seed, alpha_mode=0, alpha=0):  # chosenPixels: seed, alpha mode, constant alpha
    return u32(seed) + bytes([alpha_mode, alpha])


def percent(value):  # choosePercent, case 7: any whole percentage of either sign
    return bytes([7]) + i32(int(round(value * 65536)))


def feather(pixels_):  # chooseFeather, case 2
    return bytes([2]) + i32(pixels_)


def render(size=(32, 24), fmt=0, field=0, offer=0, bottom_up=False, padding=0, ratios=(0, 0, 0),
           origin=(0, 0), crop=(10, 0, 20, 50), zoom=0, edge=4, alpha_mode=0):
    w, h = size
    b = bytes([fmt, field]) + side(w) + side(h) + bytes([0])
    for _ in range(3):
        b += bytes([padding, 1 if bottom_up else 0])
    b += bytes([offer, 0, 0, 0]) + bytes(ratios)
    for o in origin:
        b += bytes([2, o]) if o else bytes([0])
    for c in crop:
        b += percent(c)
    b += bytes([zoom]) + feather(edge)
    return b + pixels(1, alpha_mode, 200) + pixels(2) + pixels(3)


def options(shift=False, no_draw=False):
    return bytes([1 if shift else 0, 3 if no_draw else 0, 0])


def point(x, y):
    return bytes([0, x + 8, y + 8])


def overlay(layer=(100, 80), events=b'', crop=(10, 10, 10, 10), toggle=True):
    b = bytes([0, layer[0] - 1, 0, layer[1] - 1])
    b += bytes([0]) + bytes([0] * 4) + bytes([0, 0])  # zoom 1, no pan or position, scale 1
    b += bytes([119, 99, 1 if toggle else 0, 40, 80, 120])  # window 120 x 100, canvas colour
    for c in crop:
        b += percent(c)
    return b + bytes([0]) + feather(0) + events


def gesture(points, shift=False, no_draw=False):
    b = bytes([2]) + options(shift, no_draw) + point(*points[0]) + bytes([len(points) - 1])
    for p in points[1:]:
        b += point(*p)
    return b


def cursor(x, y):
    return bytes([0]) + point(x, y) + options() + bytes([0])


def position(value):  # choosePosition, case 4: value * 64 as a whole number
    return bytes([4]) + i32(int(round(value * 64)))


def width(value):  # chooseWidth, case 3: quarter pixels
    return bytes([3, int(round(value * 4)) + 80])


def kernel(area, edges, widths, field=0, bottom_up=(False, False), alpha_mode=1):
    w, h = area
    b = side(w) + side(h) + bytes([0, int(bottom_up[0]), 0, int(bottom_up[1])])
    b += bytes([1, w - 1, 1, h - 1, [0, 2, 3][field]])
    for e in edges:
        b += position(e)
    b += width(widths[0]) + (bytes([0]) + width(widths[1]) if widths[1] != widths[0] else bytes([1]))
    return b + pixels(5, alpha_mode, 255) + pixels(6)


def normalised(v):  # chooseNormalised, case 2: 64ths in -1 .. 2
    return bytes([2, int(round(v * 64)) + 64])


def scale(v):  # chooseScale, case 1: 16ths
    return bytes([1, int(round(v * 16)) - 1])


def motion(src=(16, 12), dst=(32, 24), fmt=0, field=0, dst_origin=(0, 1), src_origin=(0, 1),
           scales=(2, 2), uniform=False, kernels=False):
    b = bytes([3 if kernels else 1]) + side(src[0]) + side(src[1]) + side(dst[0]) + side(dst[1])
    b += bytes([0, 1, 0, 1]) + bytes([4] * 4) + bytes([1, 1]) + bytes([fmt, 1])
    b += bytes([0, 0, [0, 2, 3][field]])
    for v in dst_origin + src_origin:
        b += normalised(v)
    for v in scales:
        b += scale(v)
    b += bytes([1, 1, 0 if uniform else 1])
    return b + pixels(7) + pixels(8)


def fill(size=(20, 10), fmt=3):
    return bytes([0]) + side(size[0]) + side(size[1]) + bytes([4, 1, 4, 4, fmt, 1]) + pixels(9)


def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))


def png(width_, height_, depth, colour, rows, palette=None, trns=None, interlace=0):
    b = b'\x89PNG\r\n\x1a\n'
    b += chunk(b'IHDR', struct.pack('>IIBBBBB', width_, height_, depth, colour, 0, 0, interlace))
    if palette:
        b += chunk(b'PLTE', palette)
    if trns:
        b += chunk(b'tRNS', trns)
    b += chunk(b'IDAT', zlib.compress(b''.join(b'\x00' + r for r in rows)))
    return b + chunk(b'IEND', b'')


SEEDS = {
    'render': {
        'crop_feather': render(),
        'zoom': render(zoom=2),
        'vuya_even_field': render(fmt=4, field=2, crop=(5, 10, 5, 10), edge=-3),
        'odd_field_background': render(field=3, offer=3, crop=(0, 25, 30, 0)),
        'bottom_up_padded_origin': render(bottom_up=True, padding=2, origin=(4, 3), ratios=(4, 4, 0)),
        'beyond_range': render(crop=(-100, -50, -80, 30), edge=0, alpha_mode=3),
    },
    'overlay': {
        'drag_corner': overlay(events=cursor(10, 8) + gesture([(10, 8), (30, 20), (40, 30)])),
        'move_with_shift': overlay(events=gesture([(50, 40), (60, 45), (20, 10)], shift=True)),
        'edge_no_draw': overlay(events=gesture([(50, 8), (50, 30)], no_draw=True) + bytes([1]) + options()),
        'painting_cursors': overlay(toggle=False, events=cursor(90, 72) + cursor(50, 72) + cursor(0, 0)),
        'beyond_range': overlay(crop=(-20, 130, 60, 60), events=gesture([(0, 0), (100, 100)])),
    },
    'kernel': {
        'example1': kernel((12, 8), (4.5, 3, 8, 5), (2, 2)),
        'example2': kernel((8, 6), (2.25, 1.5, 6.75, 4), (0, 0)),
        'example3': kernel((16, 3), (0, 0, 12, 3), (4, 4)),
        'example5_meeting': kernel((10, 5), (2, 1, 5, 4), (-3, -3)),
        'odd_field': kernel((6, 8), (1, 1.5, 5, 8), (0, 0), field=2, bottom_up=(True, False)),
        'clipped_fraction': kernel((20, 20), (2.2, -3, 19.5, 30), (2.5, 1), alpha_mode=0),
    },
    'png': {
        'rgba_2x2': png(2, 2, 8, 6, [bytes([255, 0, 0, 255, 0, 255, 0, 128])] * 2),
        'grey_3x2': png(3, 2, 8, 0, [bytes([0, 128, 255])] * 2),
        'palette_trns': png(4, 1, 2, 3, [bytes([0x1B])], palette=bytes(range(12)), trns=bytes([0, 128])),
        'rgb16': png(1, 2, 16, 2, [bytes(range(6)), bytes(range(6, 12))]),
        'interlaced': png(1, 1, 8, 4, [bytes([9, 200])], interlace=1),
    },
    'motion': {
        'magnify_bgra': motion(),
        'minify_vuya_field': motion(src=(40, 30), dst=(10, 8), fmt=3, field=2, scales=(0.25, 0.25)),
        'crop_region': motion(src_origin=(0.25, 0.75), scales=(4, 4), uniform=True),
        'even_field': motion(field=1, dst_origin=(0.5, 0.5)),
        'fill_vuya': fill(),
        'kernels_agree_minify': motion(src=(61, 47), dst=(23, 17), scales=(0.375, 0.375), kernels=True),
        'kernels_agree_magnify_field': motion(src=(13, 9), dst=(57, 40), fmt=3, field=2, scales=(4.375, 4.4375),
                                              src_origin=(0.125, 0.9), kernels=True),
    },
}

for target, seeds in SEEDS.items():
    folder = os.path.join(HERE, 'corpus', target)
    os.makedirs(folder, exist_ok=True)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)
