"""The player engine (libmpv, in the player's module) is not in the shell's process
until its library page has loaded; it comes after that without a play, and a play the
page sends at the moment of its load, or before it, plays all the same. Without the
module a play fails as one with no player, and the shell goes on."""

import os
import shutil
import unittest

from desktop import App, AppTree, Desktop, wait_for
from test_native_player import make_pages

PLAY = ("post('brindlemarPlayer', {action: 'play', url: 'http://127.0.0.1:47874/clip.webm', "
        "position: 0, title: 'Clip'})")

# A library page whose load event is held back for HOLD_MS by a script the fixture
# service sends slowly (all but its first byte); ON_LOAD runs at the load event.
PAGE = """<!doctype html>
<html lang="es">
<head><meta charset="utf-8"><title>Biblioteca de prueba</title></head>
<body>
<h1>Biblioteca de prueba</h1>
<script src="/harness.js"></script>
<script>window.addEventListener('load', () => {{ report({{event: 'load'}}); {on_load} }});</script>
<script async src="/media/held.js?holdAt=1&holdMs={hold_ms}"></script>
</body>
</html>
"""


def engine_mapped(pid):
    """Whether libmpv or the player's module is mapped into process `pid`."""
    with open(f'/proc/{pid}/maps') as f:
        names = {os.path.basename(line.split()[5]) for line in f if len(line.split()) >= 6}
    return any(n.startswith(('libmpv.so', 'libbrindlemar-player')) for n in names)


class PlayerEngineLoad(unittest.TestCase):
    def launch(self, on_load='', hold_ms=4000, without_module=False):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.start_mock('screensaver')
        pages = make_pages(self.desktop.root)
        with open(os.path.join(pages, 'index.html'), 'w') as f:
            f.write(PAGE.format(on_load=on_load, hold_ms=hold_ms))
        with open(os.path.join(pages, 'held.js'), 'w') as f:
            f.write('window.held = true;\n')
        tree = AppTree(self.desktop)
        if without_module:
            shutil.rmtree(os.path.join(tree.root, 'lib', 'brindlemar', 'player'))
        self.app = App(self.desktop, tree, pages=pages)
        self.addCleanup(self.app.stop)
        self.app.main_window()
        # The page's own script has run; its load event is still held back.
        self.app.wait_report(lambda r: r.get('event') == 'loaded', what='the page')

    def reported(self, event):
        return [r for r in self.app.page_reports() if r.get('event') == event]

    def types(self):
        return [r['detail']['type'] for r in self.reported('native-player')]

    def test_the_engine_comes_only_after_the_page_has_loaded(self):
        self.launch()
        self.assertFalse(self.reported('load'), 'the load event came too soon for the test')
        self.assertFalse(engine_mapped(self.app.proc.pid), 'the player engine was loaded before the page')
        self.app.wait_report(lambda r: r.get('event') == 'load', what='the load event')
        wait_for(lambda: engine_mapped(self.app.proc.pid), what='the player engine after the load')
        self.assertEqual(self.types(), [])

    def test_a_play_sent_at_the_load_plays(self):
        self.launch(on_load=PLAY)
        self.assertFalse(engine_mapped(self.app.proc.pid), 'the player engine was loaded before the page')
        wait_for(lambda: [r for r in self.reported('native-player') if r['detail']['type'] == 'time'],
                 what='playback')
        self.assertEqual(self.types()[0], 'ready')
        self.assertNotIn('error', self.types())

    def test_a_play_before_the_load_brings_the_engine_itself(self):
        self.launch(hold_ms=60000)
        self.app.run_in_page(PLAY)
        wait_for(lambda: 'time' in self.types(), what='playback')
        self.assertEqual(self.types()[0], 'ready')
        self.assertFalse(self.reported('load'), 'the page loaded before the play')

    def test_without_the_module_a_play_fails_and_the_shell_goes_on(self):
        self.launch(hold_ms=0, without_module=True)
        self.app.run_in_page(PLAY)
        wait_for(lambda: self.types(), what='an answer to the play')
        self.assertEqual([r['detail'] for r in self.reported('native-player')], [{'type': 'error', 'code': 0}])
        self.assertIn('no se pudo cargar el reproductor', self.app.printed())
        # The shell still answers the page.
        self.assertEqual(self.app.run_in_page('1 + 1'), 2)
        self.assertIsNone(self.app.proc.poll())


if __name__ == '__main__':
    unittest.main()
