"""What a daily viewer does with the native player, with real key presses and clicks:
speed, tracks, chapters and "Saltar intro", the subtitle delay, the next-episode card,
the volume kept across launches, and the reason of a failure."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

from desktop import FIXTURE_SERVICE, App, AppTree, Desktop, wait_for

BACKGROUND = '0x204060'  # one colour: any bright pixel is a subtitle
CLIP_SECONDS = 30
CHAPTERS = [(0, 8, 'Intro'), (8, 20, 'Parte principal'), (20, CLIP_SECONDS, 'Créditos')]
LINE_AT = 12  # the English subtitle line starts here and stays to the end
KEYFRAME_SECONDS = 8  # the picture has a keyframe every 8 s, as films have every few seconds
ORIGIN = 'http://127.0.0.1:47874'
# The seek bar's pictures: one every 3 s, 160 x 90, five to a row, 11 in all; each a
# colour of its own, so that the one on screen tells which it is.
STRIP = {'interval': 3, 'width': 160, 'height': 90, 'columns': 5, 'count': 11}
_clip_dir = None


def strip_colour(index):
    return ((index * 67) % 200 + 40, (index * 113) % 200 + 40, (255 - index * 41) % 200 + 40)


def make_strip(path):
    import gi
    gi.require_version('GdkPixbuf', '2.0')
    from gi.repository import GdkPixbuf
    w, h, columns = STRIP['width'], STRIP['height'], STRIP['columns']
    rows = (STRIP['count'] + columns - 1) // columns
    strip = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, False, 8, w * columns, h * rows)
    strip.fill(0)
    for i in range(STRIP['count']):
        r, g, b = strip_colour(i)
        strip.new_subpixbuf((i % columns) * w, (i // columns) * h, w, h).fill((r << 24) | (g << 16) | (b << 8) | 0xff)
    strip.savev(path, 'jpeg', ['quality'], ['95'])


def clip_dir():
    """A clip with chapters, two audio tracks (eng, spa) and two subtitle tracks, made
    once for the module."""
    global _clip_dir
    if _clip_dir:
        return _clip_dir
    _clip_dir = tempfile.mkdtemp(prefix='brindlemar-features-')
    d = _clip_dir
    meta = os.path.join(d, 'chapters.txt')
    with open(meta, 'w') as f:
        f.write(';FFMETADATA1\n')
        for start, end, title in CHAPTERS:
            f.write(f'[CHAPTER]\nTIMEBASE=1/1000\nSTART={start * 1000}\nEND={end * 1000}\ntitle={title}\n')
    for lang, text in (('eng', 'LINEA DE PRUEBA EN PANTALLA'), ('spa', 'OTRA LINEA')):
        with open(os.path.join(d, f'{lang}.srt'), 'w') as f:
            f.write(f'1\n00:00:{LINE_AT:02d},000 --> 00:00:{CLIP_SECONDS:02d},000\n{text}\n')
    subprocess.run(['ffmpeg', '-loglevel', 'error',
                    '-f', 'lavfi', '-i', f'color=c={BACKGROUND}:size=640x360:rate=15',
                    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=48000',
                    '-f', 'lavfi', '-i', 'sine=frequency=660:sample_rate=48000',
                    '-i', os.path.join(d, 'eng.srt'), '-i', os.path.join(d, 'spa.srt'), '-i', meta,
                    '-map', '0:v', '-map', '1:a', '-map', '2:a', '-map', '3', '-map', '4',
                    '-map_metadata', '5', '-map_chapters', '5',
                    '-metadata:s:a:0', 'language=eng', '-metadata:s:a:1', 'language=spa',
                    '-metadata:s:s:0', 'language=eng', '-metadata:s:s:1', 'language=spa',
                    '-t', str(CLIP_SECONDS), '-c:v', 'libvpx', '-b:v', '100k',
                    '-g', str(KEYFRAME_SECONDS * 15), '-keyint_min', str(KEYFRAME_SECONDS * 15),
                    '-c:a', 'libvorbis', '-c:s', 'srt',
                    os.path.join(d, 'serie.mkv')], check=True)
    # Not a video at all, under a video's name.
    with open(os.path.join(d, 'roto.mkv'), 'wb') as f:
        f.write(b'esto no es un video ' * 500)
    return d


def make_pages(root):
    pages = os.path.join(root, 'pages')
    shutil.copytree(os.path.join(FIXTURE_SERVICE, 'pages'), pages)
    for name in ('serie.mkv', 'roto.mkv'):
        shutil.copy(os.path.join(clip_dir(), name), os.path.join(pages, name))
    make_strip(os.path.join(pages, 'strip.jpg'))
    return pages


class PlayerFeatures(unittest.TestCase):
    """One desktop and one running shell for the whole class: each test starts a
    playback of its own, which replaces the one before."""

    @classmethod
    def setUpClass(cls):
        cls.desktop = Desktop()
        try:
            cls.desktop.start_mock('screensaver')
            cls.pages = make_pages(cls.desktop.root)
            cls.tree = AppTree(cls.desktop)
            cls.app = None
            cls.launch()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        try:
            if cls.app:
                cls.app.stop()  # fails on any critical or warning the shell printed
        finally:
            cls.desktop.close()

    def setUp(self):
        self.mark()

    @classmethod
    def launch(cls):
        cls.app = App(cls.desktop, cls.tree, pages=cls.pages)
        cls.wid = cls.app.main_window()
        cls.app.wait_report(lambda r: r.get('event') == 'loaded', what='the page')

    # ---- helpers ----
    def events(self, kind=None):
        return [dict(r['detail'], t=r['t']) for r in self.app.page_reports()
                if r.get('event') == 'native-player' and (kind is None or r['detail']['type'] == kind)]

    def play(self, name='serie.mkv', **keys):
        self.mark()
        fields = ''.join(f", {k}: {v!r}" for k, v in keys.items())
        self.app.run_in_page(f"post('brindlemarPlayer', {{action: 'play', url: '{ORIGIN}/{name}', "
                             f"title: 'Episodio 1'{fields}}})")

    def mark(self):
        """Later waits look only at events from now on."""
        type(self).since = len(self.events())

    def wait_time(self, predicate, what, timeout=30):
        return wait_for(lambda: [e for e in self.events()[self.since:]
                                 if e['type'] == 'time' and predicate(e['position'])],
                        timeout=timeout, what=what)[-1]

    def keys(self, *keys):
        self.desktop.run('xdotool', 'windowactivate', '--sync', str(self.wid), check=False)
        for key in keys:
            self.desktop.key(key)

    def pace(self, seconds=4):
        """Media seconds per second of the page's clock, over the next `seconds`."""
        start = len(self.events('time'))
        ticks = wait_for(lambda: self.events('time')[start:] if len(self.events('time')) - start >= seconds + 1
                         else None, timeout=seconds * 4, what='time events')
        first, last = ticks[0], ticks[-1]
        return (last['position'] - first['position']) / ((last['t'] - first['t']) / 1000)

    def shown(self, role, name):
        return next((n for n in self.desktop.accessible('dump', 'brindlemar')
                     if n['role'] == role and n['name'] == name and n['showing']), None)

    def click(self, role, name):
        """A real click in the middle of the widget, once it is on screen."""
        node = wait_for(lambda: self.shown(role, name), what=f'{name!r} on screen')
        x, y, w, h = node['extents']
        self.desktop.run('xdotool', 'mousemove', str(x + w // 2), str(y + h // 2), 'click', '1')

    def subtitle_pixels(self, name):
        path = os.path.join(self.desktop.root, name)
        self.desktop.screenshot(path, window=self.wid)
        w, h = map(int, self.desktop.run('identify', '-format', '%w %h', path).stdout.split())
        top = int(h * 0.55)
        out = self.desktop.run('convert', path, '-crop', f'{w}x{h - 90 - top}+0+{top}', '+repage',
                               '-colorspace', 'Gray', '-threshold', '85%', '-format', '%[fx:mean*w*h]',
                               'info:').stdout
        return float(out)

    # ---- tests ----
    def test_keys_switch_tracks_change_speed_and_step_through_chapters(self):
        self.play(audio='en', subtitles='off')
        self.wait_time(lambda p: p > 0.5, 'playback')

        # A: the next audio track; the page hears which, by index.
        self.keys('a')
        tracks = wait_for(lambda: self.events('tracks'), what='a "tracks" event')[-1]
        self.assertEqual((tracks['audio'], tracks['subtitles']), (1, -1))
        self.keys('s')
        tracks = wait_for(lambda: [e for e in self.events('tracks') if e['subtitles'] == 0],
                          what='subtitles on by key')[-1]
        self.assertEqual(tracks['audio'], 1)

        # ] four times: 2x. The media time runs twice as fast as the clock.
        normal = self.pace()
        self.keys('bracketright', 'bracketright', 'bracketright', 'bracketright')
        fast = self.pace()
        self.assertLess(normal, 1.3)
        self.assertGreater(fast, 1.6)
        self.keys('BackSpace')

        # Page Down: the start of the next chapter.
        self.mark()
        self.app.run_in_page("post('brindlemarPlayer', {action: 'seek', to: 2})")
        self.wait_time(lambda p: p < 6, 'the seek back into the intro')
        self.mark()
        self.keys('Next')
        landed = self.wait_time(lambda p: p >= 8, 'the next chapter')
        self.assertLess(landed['position'], 12)

        # ? lists the keys, in Spanish; any other key puts the list away.
        self.keys('question')
        wait_for(lambda: self.shown('label', 'Teclas del reproductor'), what='the list of keys')
        self.keys('k')
        wait_for(lambda: not self.shown('label', 'Teclas del reproductor'), what='the list put away')

    def test_seeks_by_hand_show_a_keyframe_at_once_and_land_exactly_when_the_hand_stops(self):
        def keyframe(p):
            return p > 2 and abs(p - KEYFRAME_SECONDS * round(p / KEYFRAME_SECONDS)) < 0.1

        def seek_bar():
            return wait_for(lambda: next((n for n in self.desktop.accessible('dump', 'brindlemar')
                                          if n['role'] == 'slider' and n['name'] == 'Posición' and n['showing']),
                                         None), what='the seek bar on screen')

        self.play()
        self.wait_time(lambda p: p > 0.5, 'playback')
        self.app.run_in_page("post('brindlemarPlayer', {action: 'pause'})")
        self.mark()
        self.app.run_in_page("post('brindlemarPlayer', {action: 'seek', to: 1})")
        self.wait_time(lambda p: abs(p - 1) < 0.05, 'the seek to 1 s')

        # Right, held: the picture of a keyframe near 11 s at once; let go, exactly
        # 11 s (21 s if the key repeated meanwhile).
        self.mark()
        self.desktop.run('xdotool', 'windowactivate', '--sync', str(self.wid), check=False)
        self.desktop.run('xdotool', 'keydown', 'Right')
        try:
            self.wait_time(keyframe, 'a keyframe while the key is held')
        finally:
            self.desktop.run('xdotool', 'keyup', 'Right')
        landed = self.wait_time(lambda p: not keyframe(p) and p > 2, 'the exact landing once the key is let go')
        self.assertIn(round(landed['position'], 2), (11.0, 21.0))

        # The seek bar dragged: keyframes under the hand, exactly where it is let go.
        x, y, w, h = seek_bar()['extents']
        self.mark()
        self.desktop.run('xdotool', 'mousemove', str(x + w // 5), str(y + h // 2), 'mousedown', '1')
        try:
            for share in (0.3, 0.4, 0.5, 0.6):
                self.desktop.run('xdotool', 'mousemove', str(x + int(w * share)), str(y + h // 2))
            self.wait_time(lambda p: keyframe(p) and p >= 16, 'a keyframe under the dragging hand')
        finally:
            self.desktop.run('xdotool', 'mouseup', '1')
        left_at = seek_bar()['value']
        self.assertFalse(keyframe(left_at), f'the bar was let go on a keyframe ({left_at}): nothing to tell apart')
        self.wait_time(lambda p: abs(p - left_at) < 0.05, f'the exact landing where the bar was let go ({left_at})')

    def test_the_seek_bar_shows_the_picture_of_the_moment_under_the_pointer(self):
        def preview():
            return next((n for n in self.desktop.accessible('dump', 'brindlemar')
                         if n['name'] == 'Vista previa' and n['showing']), None)

        def shown_colour():
            node = preview()
            if not node:
                return None
            x, y, w, h = node['extents']
            path = os.path.join(self.desktop.root, 'preview.png')
            self.desktop.screenshot(path)
            # The middle of the picture, averaged.
            out = self.desktop.run('convert', path, '-crop', f'{w // 2}x{h // 2}+{x + w // 4}+{y + h // 4}',
                                   '+repage', '-scale', '1x1!', '-format', '%[fx:int(255*r)] %[fx:int(255*g)] '
                                   '%[fx:int(255*b)]', 'info:').stdout
            return tuple(int(v) for v in out.split())

        def tile_under(share):
            """Moves the pointer over the bar at `share` of its width; the picture on
            screen, as an index into the strip, once one is up and still."""
            self.desktop.run('xdotool', 'mousemove', str(x + int(w * share)), str(y + h // 2))
            def settled():
                colour = shown_colour()
                if colour is None:
                    return None
                index = min(range(STRIP['count']),
                            key=lambda i: sum(abs(a - b) for a, b in zip(colour, strip_colour(i))))
                return (index,) if sum(abs(a - b) for a, b in zip(colour, strip_colour(index))) < 30 else None
            return wait_for(settled, what=f'the picture above the bar at {share:.0%}')[0]

        self.play(previews=dict(STRIP, url=f'{ORIGIN}/strip.jpg'))
        self.wait_time(lambda p: p > 0.5, 'playback')
        self.app.run_in_page("post('brindlemarPlayer', {action: 'pause'})")  # the bar stays up
        bar = wait_for(lambda: self.shown('slider', 'Posición'), what='the seek bar on screen')
        x, y, w, h = bar['extents']
        # Half way through 30 s: 15 s, picture 5; at 90 %, 27 s, picture 9.
        self.assertEqual(tile_under(0.5), 5)
        # Its time and chapter under it (the trough's ends lie inside the bar's, so the
        # middle of the bar is a hair before 15 s).
        texts = [n['text'] or n['name'] for n in self.desktop.accessible('dump', 'brindlemar') if n['showing']]
        self.assertTrue({'0:14 \u00b7 Parte principal', '0:15 \u00b7 Parte principal'} & set(texts), texts)
        self.assertEqual(tile_under(0.9), 9)
        # Away from the bar, the picture goes.
        self.desktop.run('xdotool', 'mousemove', str(x + w // 2), str(max(0, y - 200)))
        wait_for(lambda: preview() is None, what='the picture gone with the pointer')

        # The same in the mini-player, which the page and the playback over it move to.
        self.app.run_in_page("post('brindlemarPip', 'enter')")
        mini = wait_for(lambda: self.desktop.windows('Miniatura'), what='the mini-player')[0]
        self.desktop.run('xdotool', 'mousemove', '--window', str(mini), '20', '20')  # the bar comes up
        bar = wait_for(lambda: self.shown('slider', 'Posición'), what='the seek bar in the mini-player')
        x, y, w, h = bar['extents']
        self.assertEqual(tile_under(0.7), 7)  # 21 s
        self.app.run_in_page("post('brindlemarPip', 'exit')")
        wait_for(lambda: not self.desktop.windows('Miniatura'), what='the mini-player to close')

        # And in picture-in-picture, which borrows the seek bar while the pointer is over it.
        self.desktop.press('Imagen en imagen')
        pip = wait_for(lambda: self.desktop.windows('Imagen en imagen'), what='the picture-in-picture window')[0]
        self.desktop.run('xdotool', 'mousemove', '--window', str(pip), '20', '20')
        bar = wait_for(lambda: self.shown('slider', 'Posición'), what='the seek bar in picture-in-picture')
        x, y, w, h = bar['extents']
        self.assertEqual(tile_under(0.5), 5)
        self.desktop.press('Volver al reproductor')
        wait_for(lambda: not self.desktop.windows('Imagen en imagen'), what='picture-in-picture to end')
        self.desktop.run('xdotool', 'mousemove', '--window', str(self.wid), '30', '30')
        bar = wait_for(lambda: self.shown('slider', 'Posición'), what='the seek bar back in the window')
        x, y, w, h = bar['extents']
        self.assertEqual(tile_under(0.9), 9)

        # A strip that is not there: no picture (the words come alone, in the tooltip).
        self.play(previews=dict(STRIP, url=f'{ORIGIN}/nada.jpg'))
        self.wait_time(lambda p: p > 0.5, 'playback')
        self.app.run_in_page("post('brindlemarPlayer', {action: 'pause'})")
        bar = wait_for(lambda: self.shown('slider', 'Posición'), what='the seek bar on screen')
        x, y, w, h = bar['extents']
        for dx in (-10, 0):
            self.desktop.run('xdotool', 'mousemove', str(x + w // 2 + dx), str(y + h // 2))
        time.sleep(1)
        self.assertIsNone(preview())

    def test_saltar_intro_appears_in_the_intro_and_jumps_past_it(self):
        self.play()
        self.wait_time(lambda p: p > 0.5, 'playback')
        self.click('push button', 'Saltar intro')
        self.wait_time(lambda p: p >= 8, 'a jump past the intro')
        wait_for(lambda: not self.shown('push button', 'Saltar intro'), what='the button gone after the intro')

    def test_the_next_episode_card_counts_down_to_next_and_cancelar_sends_nothing(self):
        self.play(position=19, next='Episodio 2')
        wait_for(lambda: self.shown('label', 'Siguiente: Episodio 2'), timeout=30, what='the next-episode card')
        wait_for(lambda: self.events('next'), timeout=30, what='{type: "next"} when the countdown runs out')

        self.play(position=19, next='Episodio 2')
        before = len(self.events('next'))
        self.click('push button', 'Cancelar')
        wait_for(lambda: not self.shown('label', 'Siguiente: Episodio 2'), what='the card gone')
        ended = len(self.events('ended'))
        wait_for(lambda: len(self.events('ended')) > ended, timeout=30, what='the end')
        time.sleep(3)
        self.assertEqual(len(self.events('next')), before)

    def test_the_subtitle_delay_moves_the_line(self):
        self.play(position=LINE_AT - 2, subtitles='en')
        self.wait_time(lambda p: p >= LINE_AT - 1.5, 'playback before the line')
        self.app.run_in_page("post('brindlemarPlayer', {action: 'pause'})")
        time.sleep(1)
        self.assertLess(self.subtitle_pixels('before.png'), 50, 'no line yet')
        # 25 steps of 100 ms earlier: the line is due 2.5 s sooner, so it is there now.
        self.keys(*['z'] * 25)
        wait_for(lambda: self.subtitle_pixels('earlier.png') > 200, timeout=15, what='the line, 2.5 s earlier')
        self.keys(*['x'] * 25)
        wait_for(lambda: self.subtitle_pixels('back.png') < 50, timeout=15, what='the line gone again at 0 ms')

    def test_the_volume_is_kept_across_launches(self):
        def volume():
            return next((n['value'] for n in self.desktop.accessible('dump', 'brindlemar')
                         if n['role'] == 'slider' and n['name'] == 'Volumen'), None)

        self.play()
        self.wait_time(lambda p: p > 0.5, 'playback')
        self.keys('Down', 'Down', 'Down', 'Down')
        wait_for(lambda: volume() is not None and abs(volume() - 0.8) < 0.01, what='80 % by key')
        settings = os.path.join(self.desktop.env['XDG_CONFIG_HOME'], 'com.brindlemar.app', 'player.ini')
        wait_for(lambda: os.path.exists(settings) and 'volume=0.8' in open(settings).read(),
                 what='the volume written')
        self.app.stop()
        # The next shell's fixture service starts afresh: it would run again every
        # command queued for the page so far, and the page's reports would mix.
        for name in ('commands.txt', 'reports.jsonl'):
            os.remove(os.path.join(self.app.reports, name))
        type(self).app = None
        self.launch()
        self.play()
        self.wait_time(lambda p: p > 0.5, 'playback after the second launch')
        wait_for(lambda: volume() is not None and abs(volume() - 0.8) < 0.01, what='80 % again')

    def test_a_file_that_is_no_video_fails_with_its_reason(self):
        self.play(name='roto.mkv')
        error = wait_for(lambda: self.events('error'), what='an error')[-1]
        self.assertEqual(error.get('code'), 1)


if __name__ == '__main__':
    unittest.main()
