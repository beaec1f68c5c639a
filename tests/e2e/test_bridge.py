"""The page bridge in the real engine: who may post what, the navigation lock,
new windows, and the events the native side dispatches into the page."""

import os
import unittest

from desktop import App, AppTree, Desktop, wait_for

SCREENSAVER = ('org.freedesktop.ScreenSaver', '/org/freedesktop/ScreenSaver')


class Bridge(unittest.TestCase):
    def setUp(self):
        self.desktop = Desktop()
        self.addCleanup(self.desktop.close)
        self.desktop.start_mock('screensaver')
        self.browser_log = self.desktop.install_recording_browser()
        self.app = App(self.desktop, AppTree(self.desktop))
        self.addCleanup(self.app.stop)
        self.wid = self.app.main_window()
        self.app.wait_report(lambda r: r.get('event') == 'loaded' and r['page'] == '/index.html'
                             or r.get('page') == '/' and r.get('event') == 'loaded', what='the page')

    def inhibits(self):
        return [c for c in self.desktop.mock_calls(*SCREENSAVER) if c[0] == 'Inhibit']

    def opened(self):
        with open(self.browser_log) as f:
            return [line.strip() for line in f if line.strip()]

    def opened_through_a_click_on_the_external_link(self):
        """What the browser was handed, once a click on "Enlace externo" made now has
        reached it too. The shell hands addresses to the browser in the order it decides
        on them, and each starts a handler of its own: when the click's address is there
        and no handler runs any more, every address handed out before it is there."""
        count = self.opened().count('http://example.com/fuera')
        self.desktop.click(self.wid, 100, 200)
        wait_for(lambda: self.opened().count('http://example.com/fuera') > count, what='the external link to open')
        wait_for(lambda: not self.desktop.recording_browsers_running(), what='the browsers started to end')
        return self.opened()

    def pip_changes(self, state):
        return [r for r in self.app.page_reports() if r.get('event') == 'pip-change' and r.get('state') is state]

    def native_events(self):
        return [r['detail'] for r in self.app.page_reports() if r.get('event') == 'native-player']

    def loads(self):
        return [r['href'] for r in self.app.page_reports() if r.get('event') == 'loaded' and r['frame'] == 'main']

    def test_only_the_main_frame_of_the_library_page_is_heard(self):
        run = self.app.run_in_page
        self.assertEqual(run("post('brindlemarPlayer', 'awake')"), True)
        self.assertEqual(run("post('brindlemarPlayer', ['awake'])"), True)
        self.assertEqual(run("post('brindlemarPlayer', 1)"), True)
        self.assertEqual(run("post('brindlemarPlayer', {action: 'Awake'})"), True)
        # An iframe of the service origin, and an about:blank iframe, are subframes.
        run("new Promise(r => { const f = document.createElement('iframe'); f.src = '/frame.html';"
            " f.onload = r; document.body.appendChild(f); })")
        self.app.wait_report(lambda r: r.get('page') == '/frame.html', what='the iframe')
        self.assertEqual(run("document.querySelector('iframe').contentWindow.post('brindlemarPlayer', {action: 'awake'})"), True)
        self.assertIsNone(run("const b = document.createElement('iframe'); document.body.appendChild(b);"
                              " b.contentWindow.webkit.messageHandlers.brindlemarPlayer.postMessage({action: 'awake'})"))
        # A message the main frame posts after them is heard: once the page hears that
        # it went into the mini-player, the shell has judged every message above, and
        # one it took for "awake" would have asked the screen saver already.
        run("post('brindlemarPip', 'enter')")
        wait_for(lambda: self.pip_changes(True), what='the page to hear it went into the mini-player')
        self.assertEqual(self.inhibits(), [])
        run("post('brindlemarPip', 'exit')")
        wait_for(lambda: self.pip_changes(False), what='the page to hear it came back')

        run("post('brindlemarPlayer', {action: 'awake', extra: [1, {a: null}]})")
        wait_for(lambda: self.inhibits(), what='Inhibit on the screen saver')
        self.assertEqual(self.inhibits()[0][1][1], 'Reproducción en curso')
        run("post('brindlemarPlayer', {action: 'idle'})")
        wait_for(lambda: any(c[0] == 'UnInhibit' for c in self.desktop.mock_calls(*SCREENSAVER)),
                 what='UnInhibit')

    def test_player_events_reach_the_page_with_their_exact_detail(self):
        run = self.app.run_in_page
        run("post('brindlemarPlayer', {action: 'play', url: 'http://127.0.0.1/nada.mp4'})")
        run("post('brindlemarPlayer', {action: 'play', url: 'https://127.0.0.1:47874/nada.mp4'})")
        run("post('brindlemarPlayer', {action: 'play', url: 'http://127.0.0.1:47874/nada.mp4', title: 'Nada'})")
        # The service has no such file: code 2, not found.
        failed = {'type': 'error', 'code': 2}
        # Up to it, the page heard the one play that was heard, and nothing of the two
        # before: a play starts with "ready", told at once, ahead of anything after it.
        reports = self.app.main_page_reports_through(
            lambda r: r.get('event') == 'native-player' and r['detail'] == failed, what='an error event')
        self.assertEqual([r['detail'] for r in reports if r.get('event') == 'native-player'],
                         [{'type': 'ready'}, failed])
        self.assertNotIn({'type': 'closed'}, self.native_events())
        for detail in self.native_events():
            self.assertIn(detail, ({'type': 'ready'}, failed))

    def test_links_the_user_clicks_to_other_sites_open_in_the_browser(self):
        self.desktop.click(self.wid, 100, 200)  # "Enlace externo"
        wait_for(lambda: self.opened(), what='the browser to be asked')
        self.assertEqual(self.opened(), ['http://example.com/fuera'])
        self.desktop.click(self.wid, 100, 400)  # "Correo": mailto
        self.assertEqual(self.opened_through_a_click_on_the_external_link(), ['http://example.com/fuera'] * 2)
        self.assertEqual(self.app.run_in_page('location.pathname'), '/')

        self.desktop.click(self.wid, 600, 200)  # "Enlace interno": same origin, allowed in place
        wait_for(lambda: any(h.endswith('/otra.html') for h in self.loads()), what='the internal page')
        # The internal page has an "Enlace externo" of its own, in the same place.
        self.assertEqual(self.opened_through_a_click_on_the_external_link(), ['http://example.com/fuera'] * 3)

    def test_other_navigations_are_cancelled_and_open_nothing(self):
        run = self.app.run_in_page
        for target in ("'https://example.com/script'", "'http://example.com/'", "'mailto:ana@example.com'",
                       "'data:text/html,hola'", "URL.createObjectURL(new Blob(['hola'], {type: 'text/html'}))",
                       "'about:blank#x'", "'http://127.0.0.1:8080/'"):
            run(f"location.href = {target}; 'sent'")
        run("const f = document.createElement('form'); f.method = 'post'; f.action = 'https://example.com/form';"
            " document.body.appendChild(f); f.submit(); 'sent'")
        run("const s = document.createElement('iframe'); s.id = 'doc'; s.srcdoc = '<p id=x>srcdoc</p>';"
            " document.body.appendChild(s); 'sent'")
        # A frame of the page's own, asked for after them, loads: by then the shell has
        # decided on every navigation above, and the srcdoc, which needs nothing from
        # the network, would have shown.
        run("const o = document.createElement('iframe'); o.src = '/frame.html'; document.body.appendChild(o); 'sent'")
        self.app.wait_report(lambda r: r.get('page') == '/frame.html' and r.get('event') == 'loaded',
                             what='the frame asked for after them')
        self.assertEqual(run("location.href"), 'http://127.0.0.1:47874/')
        self.assertEqual(run("(document.getElementById('doc').contentDocument || {}).body ?"
                             " !!document.getElementById('doc').contentDocument.getElementById('x') : false"), False)
        self.assertEqual(self.loads(), ['http://127.0.0.1:47874/'])
        self.assertEqual(self.opened_through_a_click_on_the_external_link(), ['http://example.com/fuera'])

    def test_window_open_hands_web_addresses_to_the_browser_and_returns_no_window(self):
        run = self.app.run_in_page
        run("const b = document.createElement('button'); b.textContent = 'Abrir';"
            " b.style = 'position:fixed;left:0;top:520px;width:300px;height:100px';"
            " b.onclick = () => { window.opened = [window.open('https://example.com/ventana'),"
            " window.open('about:blank'), window.open('mailto:ana@example.com')]; };"
            " document.body.appendChild(b); 'ok'")
        self.desktop.click(self.wid, 100, 570)
        wait_for(lambda: self.opened(), what='the browser to be asked')
        self.assertEqual(run("JSON.stringify(window.opened)"), '[null,null,null]')
        self.assertEqual(self.opened_through_a_click_on_the_external_link(),
                         ['https://example.com/ventana', 'http://example.com/fuera'])
        # Without a user gesture a script cannot open windows at all.
        self.assertEqual(run("window.open('https://example.com/sin-gesto')"), None)
        self.assertEqual(self.opened_through_a_click_on_the_external_link(),
                         ['https://example.com/ventana'] + ['http://example.com/fuera'] * 2)


if __name__ == '__main__':
    unittest.main()
