#!/usr/bin/python3
"""Writes the fuzzers' seed corpora (corpus/page_message, corpus/url): every action with
each body shape, the special numbers, the known URL forms. The inputs are in the byte
layout that page_message_fuzzer.cpp reads; run this again after changing that layout.
Needs Debian's python3 with python3-gi, for the raw serialized messages."""

import hashlib
import math
import os
import shutil
import struct

from gi.repository import GLib

HERE = os.path.dirname(os.path.abspath(__file__))

KNOWN = ['action', 'play', 'stop', 'pause', 'resume', 'seek', 'awake', 'idle', 'url', 'position',
         'title', 'audio', 'subtitles', 'to', 'enter', 'exit', 'http://127.0.0.1:47874/v.mp4',
         'http://127.0.0.1/v.mp4', 'off', 'original', 'auto', 'es', 'next', 'hwdec', 'true']
HANDLERS = ['brindlemarPlayer', 'brindlemarPip', 'brindlemarRetry', 'otro']
LIBRARY, NO_HOST, OTHER_PORT = 0, 1, 2  # origins the fuzzer knows by number
SPECIAL = [90.0, 12.5, 1.5, 0.0, -0.0, -5.0, float('nan'), math.inf, -math.inf, 5e-324, 1e308,
           5.38832e+301]  # the last one once stopped the fuzzer in its own fake player


def text(s):
    if s in KNOWN:
        return bytes([KNOWN.index(s)])
    raw = s.encode()
    assert len(raw) < 24
    return bytes([200, len(raw)]) + raw


def number(d):
    return bytes([1]) + struct.pack('>d', d)


def string(s):
    return bytes([0]) + text(s)


def obj(members):
    assert len(members) < 6  # the fuzzer reads at most five members
    out = bytes([2, len(members)])
    for key, value in members:
        out += text(key) + value
    return out


def boolean(b):
    return bytes([4, 1 if b else 0])


OTHER = bytes([3])


def message(body, handler='brindlemarPlayer', origin=LIBRARY, main_frame=True):
    return bytes([HANDLERS.index(handler) | (4 if main_frame else 0) | (origin << 3)]) + body


def action(name, *members):
    return obj([('action', string(name))] + list(members))


def page_message_seeds():
    ready, loading = b'\x01', b'\x00'
    play = action('play', ('url', string('http://127.0.0.1:47874/v.mp4')))
    seeds = {
        'play': ready + message(play),
        'play-all-keys': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('position', number(12.5)),
            ('title', string('Peli')), ('audio', string('es')))),
        'play-subtitles': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('subtitles', string('auto')))),
        'play-position-string': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('position', string('12')))),
        'play-next-hwdec': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('next', string('Episodio 2')),
            ('hwdec', boolean(False)))),
        'play-hwdec-true': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('hwdec', boolean(True)))),
        'play-hwdec-string': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('hwdec', string('true')))),
        'play-hwdec-number': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('hwdec', number(1.0)))),
        'play-next-number': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('next', number(2.0)))),
        'play-next-boolean': ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('next', boolean(True)))),
        'body-boolean': ready + message(boolean(True)),
        'pip-boolean': ready + message(boolean(False), 'brindlemarPip'),
        'play-no-port': ready + message(action('play', ('url', string('http://127.0.0.1/v.mp4')))),
        'play-https': ready + message(action('play', ('url', string('https://127.0.0.1:47874')))),
        'play-no-url': ready + message(action('play')),
        'play-url-number': ready + message(action('play', ('url', number(1.0)))),
        'play-from-subframe': ready + message(play, main_frame=False),
        'play-other-port': ready + message(play, origin=OTHER_PORT),
        'play-status-page': loading + message(play, origin=NO_HOST),
        'play-then-stop': ready + message(play) + message(action('stop')),
        'play-pause-resume': ready + message(play) + message(action('pause')) + message(action('resume')),
        'pause-alone': ready + message(action('pause')),
        'seek-no-to': ready + message(play) + message(action('seek')),
        'seek-to-string': ready + message(play) + message(action('seek', ('to', string('90')))),
        'awake-idle': ready + message(action('awake')) + message(action('idle')),
        'action-capital': ready + message(action('Pause')),
        'action-number': ready + message(obj([('action', number(1.0))])),
        'body-string': ready + message(string('play')),
        'body-number': ready + message(number(1.0)),
        'body-other': ready + message(OTHER),
        'body-empty-object': ready + message(obj([])),
        'body-nested': ready + message(action('play', ('url', obj([('url', obj([('x', OTHER)]))])))),
        'pip-enter-exit': ready + message(string('enter'), 'brindlemarPip') +
                          message(string('exit'), 'brindlemarPip'),
        'pip-object': ready + message(obj([('action', string('enter'))]), 'brindlemarPip'),
        'retry-status-page': loading + message(string('go'), 'brindlemarRetry', NO_HOST),
        'retry-library': ready + message(string('go'), 'brindlemarRetry'),
        'unknown-handler': ready + message(action('play'), 'otro'),
    }
    for d in SPECIAL:
        name = repr(d).replace('+', '')
        seeds[f'play-position-{name}'] = ready + message(action(
            'play', ('url', string('http://127.0.0.1:47874/v.mp4')), ('position', number(d))))
        seeds[f'seek-{name}'] = ready + message(play) + message(action('seek', ('to', number(d))))
    # Serialized parameters as the web process sends them (first byte 0xff).
    V = GLib.Variant
    raw = {
        'raw-play': ('brindlemarPlayer', V('a{sv}', {'action': V('s', 'play'),
                                                     'url': V('s', 'http://127.0.0.1:47874/v.mp4'),
                                                     'position': V('d', 12.5)}), True, '127.0.0.1', 47874),
        'raw-play-next-hwdec': ('brindlemarPlayer', V('a{sv}', {'action': V('s', 'play'),
                                                               'url': V('s', 'http://127.0.0.1:47874/v.mp4'),
                                                               'next': V('s', 'Episodio 2'),
                                                               'hwdec': V('b', True)}), True, '127.0.0.1', 47874),
        'raw-boolean-body': ('brindlemarPlayer', V('b', True), True, '127.0.0.1', 47874),
        'raw-pip': ('brindlemarPip', V('s', 'enter'), True, '127.0.0.1', 47874),
        'raw-other-body': ('brindlemarPlayer', V('()', ()), True, '127.0.0.1', 47874),
        'raw-unexpected-type': ('brindlemarPlayer', V('ai', [1, 2]), True, '127.0.0.1', 47874),
        'raw-retry': ('brindlemarRetry', V('s', 'go'), True, '', 0),
    }
    for name, value in raw.items():
        seeds[name] = b'\xff' + V('(svbsx)', value).get_data_as_bytes().get_data()
    return seeds


def url_seeds():
    return [
        'http://127.0.0.1:47874', 'http://127.0.0.1:47874/v/1.mp4?t=2#x', 'http://user:pw@127.0.0.1:47874/v',
        'http://127.0.0.1:047874/', 'HTTP://127.0.0.1:47874/', 'https://127.0.0.1:47874/',
        'http://127.0.0.1/v/1.mp4', 'http://127.0.0.1:/v', 'http://localhost:47874/', 'http://127.1:47874/',
        'http://127.0.0.1.:47874/', 'http://[::1]:47874/', 'http://127.0.0.1:47874@evil.example/',
        'http://127.0.0.%31:47874/', 'http://127.0.0.1:478740/', 'http://[::1/', 'about:blank',
        'mailto:ana@example.com', 'data:text/html,hola', 'blob:http://127.0.0.1:47874/1f0e',
    ]


def write(directory, inputs):
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    for name, data in inputs:
        with open(os.path.join(directory, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    write(os.path.join(HERE, 'corpus', 'page_message'), sorted(page_message_seeds().items()))
    write(os.path.join(HERE, 'corpus', 'url'),
          [(hashlib.sha1(u.encode()).hexdigest()[:12], u.encode()) for u in url_seeds()])
