"""Damaged media through the application's own player (run by hand, not part of the
test suite).

  cmake --build build --target media_fuzz_player
  /usr/bin/python3 tests/bench/media_fuzz.py build [--files 2000] [--seed 1] [--workers 3]

Base clips are made by ffmpeg at the start (3 s, 320x180, see BASES): H.264/AAC MP4,
HEVC 10-bit + AC-3 5.1 MKV, AV1/Opus and VP9/Opus WebM, interlaced MPEG-2/MP2 TS,
phone-style MP4s rotated by 90, 180 and 270 degrees, HDR10 HEVC (PQ, BT.2020),
anamorphic H.264 (SAR 32:27), variable frame rate MP4, DVD bitmap subtitles and styled
ASS subtitles in MKV. File N is base N mod the number of bases with one mutation,
chosen in turn and shaped by a generator seeded with (seed, N): the same seed gives
the same files again (the digest of the bases is printed, to check that ffmpeg made
the same ones):
  flip       1 to 256 bytes XORed with random values
  truncate   cut at a random offset
  duplicate  a chunk (16 B to 64 KiB) copied in again elsewhere
  zero       a chunk (16 B to 64 KiB) overwritten with zeros
  header     the first 64 B to 16 KiB of a clip in another container, on this body

Each file is played in a fresh process of `media_fuzz_player` (built with the
application's player library, its factory and its rendering policy, so the
application's options and render path: here the software renderer, drawing into a
640x360 window) under one Xvfb for the whole run, WORKERS at a time. A process that
has not finished after HANG_SECONDS (20) is a hang: its threads' stacks are taken
with gdb, then it is killed. Crashing and hanging files are kept in OUT
(./media-fuzz-<seed>) with their output; every file's result is in OUT/results.jsonl.

Each distinct crash (by its assertion message, else by its first frames in a
library) is run again under gdb for a symbolic stack, and compared with the engine's
own player, `mpv --vo=null --ao=null` and `mpv --vo=x11` (software drawing, on the
same Xvfb), and with `ffmpeg -v error -i FILE -f null -`.

Prints the tables (markdown, ready for a note): outcome counts per base clip kind, per
mutation kind and in total, then the crashes and hangs. Outcomes: ended (played to its
end), played (still playing after SECONDS, 3), error (failure reported, by the code
the page receives), stuck (neither playing nor failed after the application's 10 s
start deadline), crash (the process died of a signal or exited abnormally), hang.
"Complaints" counts files whose run logged a GLib/GTK critical or warning.

Needs ffmpeg with libx264, libx265, libsvtav1, libvpx and libopus, Xvfb, gdb, and
Debian's mpv for the comparison. Exits 1 when any file crashed or hung.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.abspath(os.path.join(HERE, '..', '..'))

SIZE = '320x180'
DURATION = 3
VIDEO = ['-f', 'lavfi', '-i', f'testsrc2=size={SIZE}:rate=25:duration={DURATION}']
AUDIO = ['-f', 'lavfi', '-i', f'sine=frequency=440:duration={DURATION}:sample_rate=48000']
AUDIO_51 = ['-f', 'lavfi', '-i',
            'aevalsrc=' + '|'.join(f'sin({f}*2*PI*t)' for f in (440, 550, 660, 770, 880, 110)) +
            f':channel_layout=5.1:duration={DURATION}:sample_rate=48000']
# One thread and no version strings or random identifiers: the same clips every time.
X264 = ['-c:v', 'libx264', '-preset', 'veryfast', '-pix_fmt', 'yuv420p', '-g', '25', '-threads', '1']
AAC = ['-c:a', 'aac', '-b:a', '96k']
HDR10_X265 = ('log-level=error:pools=none:frame-threads=1:hdr10=1:repeat-headers=1:colorprim=bt2020:'
              'transfer=smpte2084:colormatrix=bt2020nc:'
              'master-display=G(13250,34500)B(7500,3000)R(34000,16000)WP(15635,16450)L(10000000,1):'
              'max-cll=1000,400')

ASS = r"""[Script Info]
ScriptType: v4.00+
PlayResX: 320
PlayResY: 180
WrapStyle: 0

[V4+ Styles]
Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding
Style: Default,DejaVu Sans,18,&H00FFFFFF,&H000000FF,&H00000000,&H80000000,0,0,0,0,100,100,0,0,1,2,1,2,10,10,10,1
Style: Sign,DejaVu Serif,14,&H0000FFFF,&H000000FF,&H00400000,&H00000000,1,1,0,0,120,90,2,5,3,1,0,8,10,10,10,1

[Events]
Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text
Dialogue: 0,0:00:00.00,0:00:01.50,Default,,0,0,0,,{\b1}Hola{\b0} {\i1}mundo{\i0} {\c&H0000FF&}rojo{\r}\Nsegunda línea
Dialogue: 1,0:00:00.20,0:00:02.80,Sign,,0,0,0,,{\pos(160,30)\frz15\fad(200,300)\blur2}Cartel inclinado
Dialogue: 0,0:00:01.50,0:00:03.00,Default,,0,0,0,,{\k25}Ka{\k25}ra{\k50}o{\kf40}ke {\move(20,150,300,120)\3c&H00FF00&\bord3}moviéndose
Dialogue: 2,0:00:00.50,0:00:02.50,Sign,,0,0,0,,{\an7\pos(10,60)\1c&HFF8000&\alpha&H40&\p1}m 0 0 l 60 0 60 40 0 40{\p0}
"""


# ---- DVD bitmap subtitles, written by hand (ffmpeg has no text-to-bitmap encoder) ----

def _nibbles_of_run(length, colour):
    """The 2-bit run-length code of one run, as nibbles."""
    value = length << 2 | colour
    if length < 4:
        return [value]
    if length < 16:
        return [value >> 4, value & 15]
    if length < 64:
        return [value >> 8, (value >> 4) & 15, value & 15]
    return [value >> 12, (value >> 8) & 15, (value >> 4) & 15, value & 15]


def _encode_lines(rows):
    out = bytearray()
    for runs in rows:
        nibbles = []
        for length, colour in runs:
            while length > 255:
                nibbles += _nibbles_of_run(255, colour)
                length -= 255
            if length:
                nibbles += _nibbles_of_run(length, colour)
        if len(nibbles) % 2:
            nibbles.append(0)  # each line ends on a byte
        out += bytes(nibbles[i] << 4 | nibbles[i + 1] for i in range(0, len(nibbles), 2))
    return bytes(out)


def subpicture(width, height, x, y, duration_ticks, shade):
    """One DVD sub-picture unit: a framed box with stripes, shown at once and taken
    down after duration_ticks (1024/90000 s each)."""
    rows = []
    for line in range(height):
        if line < 2 or line >= height - 2:
            rows.append([(width, 2)])  # the frame
        else:
            stripe = 1 if (line // 4 + shade) % 2 else 3
            rows.append([(2, 2), (width - 4, stripe), (2, 2)])
    top = _encode_lines(rows[0::2])
    bottom = _encode_lines(rows[1::2])
    data_start = 4
    first = data_start + len(top) + len(bottom)
    x2, y2 = x + width - 1, y + height - 1
    commands = bytes([0x01, 0x03, 0x12, 0x30, 0x04, 0xFF, 0xF0,
                      0x05, x >> 4, (x & 15) << 4 | x2 >> 8, x2 & 255, y >> 4, (y & 15) << 4 | y2 >> 8, y2 & 255,
                      0x06]) + struct.pack('>HH', data_start, data_start + len(top)) + b'\xff'
    second = first + 4 + len(commands)
    unit = bytearray(struct.pack('>HH', 0, first)) + top + bottom
    unit += struct.pack('>HH', 0, second) + commands
    unit += struct.pack('>HH', duration_ticks, second) + b'\x02\xff'
    unit[0:2] = struct.pack('>H', len(unit))
    return bytes(unit)


def _pack_header(scr):
    bits = (0b01 << 46 | (scr >> 30 & 7) << 43 | 1 << 42 | (scr >> 15 & 0x7FFF) << 27 | 1 << 26 |
            (scr & 0x7FFF) << 11 | 1 << 10 | 0 << 1 | 1)
    return b'\x00\x00\x01\xba' + bits.to_bytes(6, 'big') + bytes([0x01, 0x89, 0xC3, 0xF8])


def _pts_bytes(pts):
    return bytes([0x21 | (pts >> 29 & 0x0E), pts >> 22 & 0xFF, 0x01 | (pts >> 14 & 0xFE),
                  pts >> 7 & 0xFF, 0x01 | (pts << 1 & 0xFE)])


def write_vobsub(stem, cues):
    """A VobSub pair (stem.idx, stem.sub): one sector per cue (start, end, shade)."""
    sub = bytearray()
    index = ['# VobSub index file, v7 (do not modify this line!)', f'size: {SIZE}',
             'palette: 000000, ffffff, 101010, ffff00, 0000ff, 00ff00, ff0000, 808080, '
             '000000, ffffff, 101010, ffff00, 0000ff, 00ff00, ff0000, 808080',
             'id: es, index: 0']
    for start, end, shade in cues:
        pts = int(start * 90000)
        unit = subpicture(160, 40, 80, 120, int((end - start) * 90000 / 1024), shade)
        payload = b'\x20' + unit  # sub-stream 0x20: the first subtitle track
        header = bytes([0x81, 0x80, 5]) + _pts_bytes(pts)
        pes = b'\x00\x00\x01\xbd' + struct.pack('>H', len(header) + len(payload)) + header + payload
        sector = _pack_header(pts) + pes
        padding = 2048 - len(sector) - 6
        sector += b'\x00\x00\x01\xbe' + struct.pack('>H', padding) + b'\xff' * padding
        millis = int(start * 1000)
        index.append('timestamp: %02d:%02d:%02d:%03d, filepos: %09x' % (
            millis // 3600000, millis // 60000 % 60, millis // 1000 % 60, millis % 1000, len(sub)))
        sub += sector
    with open(stem + '.idx', 'w') as f:
        f.write('\n'.join(index) + '\n')
    with open(stem + '.sub', 'wb') as f:
        f.write(sub)


# ---- the base clips -----------------------------------------------------------------

def _ffmpeg(*arguments, env=None):
    command = ['ffmpeg', '-hide_banner', '-v', 'error', '-y', *arguments]
    result = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env)
    if result.returncode != 0:
        raise SystemExit('ffmpeg failed: %s\n%s' % (' '.join(command), result.stderr[-2000:]))


def _h264_aac(out):
    _ffmpeg(*VIDEO, *AUDIO, *X264, *AAC, '-fflags', '+bitexact', out)


def _rotated(degrees):
    def make(out, work):
        plain = os.path.join(work, 'plain-for-rotation.mp4')
        if not os.path.exists(plain):
            _h264_aac(plain)
        # As phones write it: the picture as filmed, its rotation in the track header.
        _ffmpeg('-i', plain, '-c', 'copy', '-metadata:s:v:0', f'rotate={degrees}', '-fflags', '+bitexact', out)
    return make


def _with_subtitles(kind):
    def make(out, work):
        plain = os.path.join(work, 'plain-for-subtitles.mkv')
        if not os.path.exists(plain):
            _ffmpeg(*VIDEO, *AUDIO, *X264, *AAC, '-fflags', '+bitexact', plain)
        if kind == 'ass':
            subtitles = os.path.join(work, 'styled.ass')
            with open(subtitles, 'w') as f:
                f.write(ASS)
        else:
            stem = os.path.join(work, 'bitmap')
            write_vobsub(stem, [(0.2, 1.2, 0), (1.3, 2.2, 1), (2.3, 2.9, 0)])
            subtitles = stem + '.idx'
        _ffmpeg('-i', plain, '-i', subtitles, '-map', '0', '-map', '1', '-c', 'copy', '-metadata:s:s:0',
                'language=spa', '-disposition:s:0', 'default', '-fflags', '+bitexact', out)
    return make


# name -> (file extension, maker(out, work directory))
BASES = {
    'h264-aac.mp4': ('mp4', lambda out, work: _h264_aac(out)),
    'hevc10-ac3-5.1.mkv': ('mkv', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO_51, '-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p10le',
        '-x265-params', 'log-level=error:pools=none:frame-threads=1', '-c:a', 'ac3', '-b:a', '384k',
        '-fflags', '+bitexact', out)),
    'av1-opus.webm': ('webm', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO, '-c:v', 'libsvtav1', '-preset', '12', '-svtav1-params', 'lp=1', '-c:a', 'libopus',
        '-b:a', '64k', '-fflags', '+bitexact', out, env=dict(os.environ, SVT_LOG='1'))),
    'vp9-opus.webm': ('webm', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO, '-c:v', 'libvpx-vp9', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '300k',
        '-threads', '1', '-c:a', 'libopus', '-b:a', '64k', '-fflags', '+bitexact', out)),
    'mpeg2-interlaced-mp2.ts': ('ts', lambda out, work: _ffmpeg(
        '-f', 'lavfi', '-i', f'testsrc2=size={SIZE}:rate=50:duration={DURATION}', *AUDIO,
        '-vf', 'tinterlace=mode=interleave_top,setfield=tff', '-c:v', 'mpeg2video', '-flags', '+ilme+ildct',
        '-top', '1', '-b:v', '800k', '-c:a', 'mp2', '-b:a', '128k', '-fflags', '+bitexact', '-f', 'mpegts', out)),
    'rotated-90.mp4': ('mp4', _rotated(90)),
    'rotated-180.mp4': ('mp4', _rotated(180)),
    'rotated-270.mp4': ('mp4', _rotated(270)),
    'hdr10-hevc.mp4': ('mp4', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO, '-c:v', 'libx265', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p10le', '-tag:v', 'hvc1',
        '-x265-params', HDR10_X265, '-color_primaries', 'bt2020', '-color_trc', 'smpte2084',
        '-colorspace', 'bt2020nc', '-color_range', 'tv', *AAC, '-fflags', '+bitexact', out)),
    'anamorphic-32x27.mkv': ('mkv', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO, '-vf', 'setsar=32/27', *X264, *AAC, '-fflags', '+bitexact', out)),
    'vfr.mp4': ('mp4', lambda out, work: _ffmpeg(
        *VIDEO, *AUDIO, '-vf', r"select='not(eq(mod(n\,5)\,2))*not(eq(mod(n\,7)\,3))'", '-fps_mode', 'vfr',
        *X264, *AAC, '-fflags', '+bitexact', out)),
    'dvdsub.mkv': ('mkv', _with_subtitles('dvdsub')),
    'ass-styled.mkv': ('mkv', _with_subtitles('ass')),
}

FAMILY = {'mp4': 'mp4', 'mkv': 'matroska', 'webm': 'matroska', 'ts': 'ts'}


def make_bases(names, directory):
    work = os.path.join(directory, 'work')
    os.makedirs(work, exist_ok=True)
    bases = {}
    for name in names:
        ext, maker = BASES[name]
        path = os.path.join(directory, name)
        maker(path, work)
        with open(path, 'rb') as f:
            bases[name] = f.read()
    return bases


# ---- mutations ------------------------------------------------------------------------

MUTATIONS = ['flip', 'truncate', 'duplicate', 'zero', 'header']


def _chunk_length(rng, size):
    return min(max(16, int(2 ** rng.uniform(4, 16))), max(16, size // 2))


def mutate(kind, name, bases, rng):
    """The damaged bytes and a few words on what was done."""
    data = bytearray(bases[name])
    size = len(data)
    if kind == 'flip':
        count = rng.choice([1, 2, 4, 8, 16, 64, 256])
        for _ in range(count):
            data[rng.randrange(size)] ^= rng.randrange(1, 256)
        return bytes(data), f'{count} bytes'
    if kind == 'truncate':
        at = rng.randrange(1, size)
        return bytes(data[:at]), f'at {at}/{size}'
    if kind == 'duplicate':
        length = _chunk_length(rng, size)
        source = rng.randrange(0, size - length)
        at = rng.randrange(0, size)
        return bytes(data[:at] + data[source:source + length] + data[at:]), f'{length} B from {source} at {at}'
    if kind == 'zero':
        length = _chunk_length(rng, size)
        at = rng.randrange(0, size - length)
        data[at:at + length] = bytes(length)
        return bytes(data), f'{length} B at {at}'
    if kind == 'header':
        family = FAMILY[BASES[name][0]]
        donors = sorted(n for n in bases if FAMILY[BASES[n][0]] != family)
        donor = rng.choice(donors)
        length = min(int(2 ** rng.uniform(6, 14)), len(bases[donor]), size - 1)
        return bases[donor][:length] + bytes(data[length:]), f'{length} B of {donor}'
    raise ValueError(kind)


def file_plan(index, names, seed):
    name = names[index % len(names)]
    kind = MUTATIONS[(index // len(names)) % len(MUTATIONS)]
    return name, kind, random.Random(f'{seed}:{index}')


# ---- one file through the player -------------------------------------------------------

FRAME = re.compile(r'^(\S+?)(?:\(([^)]*)\))?\s*\[0x[0-9a-f]+\]$')
IGNORED_MODULES = ('libc.so', 'media_fuzz_player', 'libstdc++', 'linux-vdso')


def crash_details(stderr):
    """Signal, thread, assertion message and the frames printed by the crash handler."""
    details = {'signal': None, 'thread': None, 'assertion': None, 'frames': []}
    lines = stderr.splitlines()
    for line in lines:
        if details['assertion'] is None and ('Assertion' in line or 'assertion' in line):
            details['assertion'] = line.strip()
    for i, line in enumerate(lines):
        match = re.match(r'fatal-signal (\d+) in thread (.*)', line)
        if not match:
            continue
        details['signal'] = int(match.group(1))
        details['thread'] = match.group(2)
        for frame in lines[i + 1:]:
            if frame.startswith('end-of-stack'):
                break
            details['frames'].append(frame.strip())
        break
    return details


def _short_frame(frame):
    match = FRAME.match(frame)
    if not match:
        return frame
    module = os.path.basename(match.group(1))
    return f'{module}({match.group(2)})' if match.group(2) else module


def signature(details, status):
    if details['assertion']:
        text = re.sub(r'^\S+: ', '', details['assertion'])  # the program's name
        return text[:160]
    frames = [_short_frame(f) for f in details['frames']]
    library = [f for f in frames if not f.startswith(IGNORED_MODULES)]
    if library:
        return ' < '.join(library[:3])
    return f'{status} with no stack'


def run_player(player, path, seconds, hang_seconds, env, out_dir, label):
    started = time.monotonic()
    process = subprocess.Popen([player, path, str(seconds)], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors='replace', env=env,
                               start_new_session=True)
    result = {'wall': None}
    try:
        stdout, stderr = process.communicate(timeout=hang_seconds)
    except subprocess.TimeoutExpired:
        stacks = thread_stacks(process.pid)
        os.killpg(process.pid, signal.SIGKILL)
        stdout, stderr = process.communicate()
        result.update(outcome='hang', stacks=stacks)
    result['wall'] = round(time.monotonic() - started, 2)
    phases = re.findall(r'^phase (\w+)', stdout, re.M)
    result['phase'] = phases[-1] if phases else 'start'
    line = re.search(r'^outcome=.*$', stdout, re.M)
    fields = dict(item.split('=', 1) for item in line.group(0).split()) if line else {}
    if 'outcome' not in result:
        if process.returncode != 0 or not line:
            result['outcome'] = 'crash'
            status = (f'signal {-process.returncode} ({signal.Signals(-process.returncode).name})'
                      if process.returncode < 0 else f'exit {process.returncode}')
            details = crash_details(stderr)
            result.update(status=status, details=details, signature=signature(details, status))
        else:
            result['outcome'] = fields['outcome']
            result['code'] = int(fields['code'])
            result['picture'] = fields.get('picture') == 'yes'
            result['complaints'] = int(fields.get('criticals', '0'))
            result['release'] = fields.get('release')
            result['pos'] = float(fields.get('pos', '0'))
    if result['outcome'] in ('crash', 'hang') or result.get('release') == 'timeout':
        os.makedirs(out_dir, exist_ok=True)
        kept = os.path.join(out_dir, label)
        shutil.copyfile(path, kept)
        with open(kept + '.log', 'w') as f:
            f.write(f'# {result["outcome"]} {result.get("status", "")} in phase {result["phase"]}\n')
            f.write('# stdout\n' + stdout + '\n# stderr\n' + stderr[-20000:] + '\n')
            if result.get('stacks'):
                f.write('# stacks (gdb)\n' + result['stacks'])
        result['kept'] = kept
    return result


def thread_stacks(pid):
    try:
        return subprocess.run(['gdb', '-q', '-batch', '-p', str(pid), '-ex', 'set pagination off',
                               '-ex', 'thread apply all bt 15'], capture_output=True, text=True,
                              timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired) as error:
        return f'(no stacks: {error})'


# ---- what happened ---------------------------------------------------------------------

def outcome_columns(rows):
    counts = collections.Counter(r['outcome'] for r in rows)
    codes = collections.Counter(r['code'] for r in rows if r['outcome'] == 'error')
    errors = str(counts['error'])
    if codes:
        errors += ' (' + ', '.join(f'{code}: {n}' for code, n in sorted(codes.items())) + ')'
    complaints = sum(1 for r in rows if r.get('complaints'))
    return [str(len(rows)), str(counts['ended']), str(counts['played']), errors, str(counts['stuck']),
            str(counts['crash']), str(counts['hang']), str(complaints)]


HEADER = ['files', 'ended', 'played', 'error (code: n)', 'stuck', 'crash', 'hang', 'complaints']


def table(title, groups, rows):
    lines = [f'| {title} | ' + ' | '.join(HEADER) + ' |', '|' + '---|' * (len(HEADER) + 1)]
    for group in groups:
        lines.append(f'| {group} | ' + ' | '.join(outcome_columns(rows[group])) + ' |')
    everything = [r for group in groups for r in rows[group]]
    lines.append('| **total** | ' + ' | '.join(outcome_columns(everything)) + ' |')
    return '\n'.join(lines)


def compare_with_engine(path, env):
    """How the engine's own player and ffmpeg fare with the file."""
    def run(command, environment):
        try:
            done = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                  errors='replace', timeout=60, env=environment)
        except subprocess.TimeoutExpired:
            return 'hang (60 s)'
        if done.returncode < 0:
            assertion = next((l.strip() for l in done.stderr.splitlines() if 'ssertion' in l), '')
            return f'{signal.Signals(-done.returncode).name}' + (f': {assertion}' if assertion else '')
        return f'exit {done.returncode}'
    mpv = ['mpv', '--no-config', '--ao=null', '--length=5', '--really-quiet']
    return {
        'mpv --vo=null': run([*mpv, '--vo=null', path], env),
        'mpv --vo=x11': run([*mpv, '--vo=x11', '--hwdec=no', path], env),
        'ffmpeg -f null': run(['ffmpeg', '-v', 'error', '-nostdin', '-i', path, '-f', 'null', '-'], env),
    }


def symbolic_stack(player, path, seconds, env):
    """The crashing thread's stack under gdb (which stops at the signal first)."""
    try:
        done = subprocess.run(['gdb', '-q', '-batch', '-ex', 'set pagination off', '-ex', 'run', '-ex', 'bt 14',
                               '--args', player, path, str(seconds)], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors='replace', timeout=180, env=env)
    except subprocess.TimeoutExpired:
        return ['(gdb did not finish)']
    frames = [l for l in done.stdout.splitlines() if re.match(r'#\d+ ', l)]
    # From the first frame above the C library's abort and assertion machinery.
    libc = re.compile(r'nptl/|sysdeps/|abort\.c|assert\.c|__assert|raise|pthread_kill')
    while frames and libc.search(frames[0]):
        frames.pop(0)
    return frames or ['(no crash under gdb)']


def start_xvfb():
    read, write = os.pipe()
    server = subprocess.Popen(['Xvfb', '-displayfd', str(write), '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
                              pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        number = f.readline().strip()
    if not number:
        raise SystemExit('Xvfb did not start')
    return server, ':' + number


def source_commit():
    try:
        head = subprocess.run(['git', '-C', SOURCE, 'log', '-1', '--format=%h %s'], capture_output=True,
                              text=True).stdout.strip()
        dirty = subprocess.run(['git', '-C', SOURCE, 'status', '--porcelain', '--untracked-files=no'],
                               capture_output=True, text=True).stdout.strip()
        return head[:90] + (' (with uncommitted changes)' if dirty else '')
    except OSError:
        return '?'


def main():
    parser = argparse.ArgumentParser(description=__doc__.split('\n\n')[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('build', help='the build directory (with bench/media_fuzz_player)')
    parser.add_argument('--files', type=int, default=2000)
    parser.add_argument('--seed', type=int, default=1)
    parser.add_argument('--workers', type=int, default=3)
    parser.add_argument('--seconds', type=float, default=3.0, help='wall time of playback per file')
    parser.add_argument('--hang-seconds', type=float, default=20.0)
    parser.add_argument('--out', help='where crashing and hanging files are kept (./media-fuzz-SEED)')
    parser.add_argument('--exclude', default='', help='base clips left out, comma-separated')
    parser.add_argument('--first', type=int, default=0, help='start at file number FIRST (to replay a range)')
    args = parser.parse_args()

    player = os.path.join(os.path.abspath(args.build), 'bench', 'media_fuzz_player')
    if not os.access(player, os.X_OK):
        raise SystemExit(f'{player} is missing: cmake --build {args.build} --target media_fuzz_player')
    for tool in ('ffmpeg', 'Xvfb', 'gdb', 'mpv'):
        if not shutil.which(tool):
            raise SystemExit(f'{tool} is missing')
    excluded = {n for n in args.exclude.split(',') if n}
    unknown = excluded - set(BASES)
    if unknown:
        raise SystemExit(f'unknown base clips: {", ".join(sorted(unknown))}; they are: {", ".join(BASES)}')
    names = [n for n in BASES if n not in excluded]
    out = os.path.abspath(args.out or f'media-fuzz-{args.seed}')
    os.makedirs(out, exist_ok=True)

    work = tempfile.mkdtemp(prefix='media-fuzz-')
    xvfb, display = start_xvfb()
    try:
        # A copy: a rebuild during the run changes nothing under it.
        shutil.copy2(player, os.path.join(work, 'media_fuzz_player'))
        player = os.path.join(work, 'media_fuzz_player')
        began = time.monotonic()
        bases = make_bases(names, os.path.join(work, 'bases'))
        digest = hashlib.sha256(b''.join(hashlib.sha256(bases[n]).digest() for n in names)).hexdigest()[:16]
        env = dict(os.environ, DISPLAY=display, NO_AT_BRIDGE='1')
        env.pop('WAYLAND_DISPLAY', None)
        print(f'# {args.files} files, seed {args.seed}, {len(names)} base clips (digest {digest}), '
              f'{args.workers} workers, {args.seconds:g} s each, hang after {args.hang_seconds:g} s',
              file=sys.stderr, flush=True)

        results = []
        lock = threading.Lock()
        log = open(os.path.join(out, 'results.jsonl'), 'w')

        def one(index):
            name, kind, rng = file_plan(index, names, args.seed)
            data, how = mutate(kind, name, bases, rng)
            label = f'{index:05d}-{kind}-{name}'
            path = os.path.join(work, label)
            with open(path, 'wb') as f:
                f.write(data)
            try:
                result = run_player(player, path, args.seconds, args.hang_seconds, env, out, label)
            finally:
                os.unlink(path)
            result.update(index=index, base=name, mutation=kind, how=how)
            with lock:
                results.append(result)
                log.write(json.dumps(result) + '\n')
                log.flush()
                done = len(results)
                if result['outcome'] in ('crash', 'hang'):
                    print(f'  {label}: {result["outcome"]} {result.get("signature", "")}', file=sys.stderr,
                          flush=True)
                if done % 50 == 0 or done == args.files:
                    print(f'  {done}/{args.files} files, {time.monotonic() - began:.0f} s', file=sys.stderr,
                          flush=True)

        with concurrent.futures.ThreadPoolExecutor(args.workers) as pool:
            for future in [pool.submit(one, i) for i in range(args.first, args.first + args.files)]:
                future.result()
        log.close()
        elapsed = time.monotonic() - began

        # Each distinct crash: its files, a stack under gdb, and the engine's own tools.
        crashes = collections.OrderedDict()
        for r in sorted(results, key=lambda r: r['index']):
            if r['outcome'] == 'crash':
                crashes.setdefault(r['signature'], []).append(r)
        hangs = [r for r in sorted(results, key=lambda r: r['index']) if r['outcome'] == 'hang']
        triage = []
        for sig, rows in crashes.items():
            first = rows[0]
            entry = {'signature': sig, 'files': len(rows), 'status': first['status'],
                     'thread': first['details']['thread'], 'phases': sorted({r['phase'] for r in rows}),
                     'bases': collections.Counter(r['base'] for r in rows),
                     'mutations': collections.Counter(r['mutation'] for r in rows),
                     'example': first['kept'],
                     'stack': symbolic_stack(player, first['kept'], args.seconds, env),
                     'engine': compare_with_engine(first['kept'], env)}
            triage.append(entry)
    finally:
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(work, ignore_errors=True)

    by_base = collections.defaultdict(list)
    by_mutation = collections.defaultdict(list)
    for r in results:
        by_base[r['base']].append(r)
        by_mutation[r['mutation']].append(r)
    total = len(results)
    crashed = sum(1 for r in results if r['outcome'] == 'crash')
    shown = sum(1 for r in results if r.get('picture'))
    print(f'Damaged media through the player: {total} files, seed {args.seed}, base clips {digest}, '
          f'source {source_commit()}; {elapsed / 60:.1f} min with {args.workers} workers '
          f'({elapsed * args.workers / max(total, 1):.1f} s per file).')
    print()
    print(table('base clip', names, by_base))
    print()
    print(table('mutation', [m for m in MUTATIONS if by_mutation[m]], by_mutation))
    print()
    print(f'Crashes: {crashed} ({1000 * crashed / max(total, 1):.1f} per 1,000 files); hangs: {len(hangs)}; '
          f'a picture was on screen at the end for {shown} files; '
          f'releases over 10 s: {sum(1 for r in results if r.get("release") == "timeout")}. '
          f'Error codes: 0 unknown, 1 unrecognised format, 2 not found, 4 no decoder, 5 output failed.')
    for entry in triage:
        print()
        print(f'- **{entry["signature"]}**: {entry["files"]} files ({entry["status"]}, thread {entry["thread"]}, '
              f'phase {"/".join(entry["phases"])})')
        print('  bases: ' + ', '.join(f'{b} {n}' for b, n in entry['bases'].most_common()) +
              '; mutations: ' + ', '.join(f'{m} {n}' for m, n in entry['mutations'].most_common()))
        print(f'  example: {entry["example"]}')
        print('  engine: ' + '; '.join(f'{tool}: {verdict}' for tool, verdict in entry['engine'].items()))
        for frame in entry['stack'][:10]:
            print(f'      {frame[:150]}')
    for r in hangs:
        print()
        print(f'- hang: {r["kept"]} (phase {r["phase"]}); stacks in {r["kept"]}.log')
    return 1 if crashed or hangs else 0


if __name__ == '__main__':
    sys.exit(main())
