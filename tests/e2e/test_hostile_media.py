"""The real binary with the real library service, on a library folder whose videos
are not videos: an HLS playlist, an M3U and a DASH manifest named .mp4, each pointing
at a listener on another port of this host. Played from the page, each ends in an
error with a code, and the listener hears nothing: the service's secret never leaves
the service's origin."""

import http.server
import json
import os
import shutil
import tempfile
import threading
import unittest
import urllib.request

from desktop import Desktop, wait_for
from test_service_lock import launch_with_probe, read_report

ORIGIN = 'http://127.0.0.1:47874'

# Loaded by the library page: relays the player events, and plays what the test asks
# for through the page's own message handler, as the library page does.
PROBE = r"""
const send = (data) => fetch('/__probe', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(data) });
window.addEventListener('brindlemar-native-player', (e) => send({ event: e.detail }));
setInterval(async () => {
  const answer = await fetch('/__next');
  if (answer.status !== 200) return;
  const next = await answer.json();
  window.webkit.messageHandlers.brindlemarPlayer.postMessage({ action: 'play', url: next.url, position: 0, title: next.title });
}, 300);
"""

# Hands the page, once, the play the test wrote into next.json.
NEXT = r"""
const nextFile = path.join(dir, 'next.json');
const baseCreate = http.createServer;
http.createServer = (...args) => baseCreate(...args.slice(0, -1), (req, res) => {
  if (req.url === '/__next' && hasSecret(req)) {
    if (!fs.existsSync(nextFile)) { res.writeHead(204); res.end(); return; }
    const body = fs.readFileSync(nextFile);
    fs.unlinkSync(nextFile);
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(body);
    return;
  }
  args[args.length - 1](req, res);
});
"""


class Listener(http.server.ThreadingHTTPServer):
    """Another port on the same host: records every request it receives."""

    def __init__(self):
        self.heads = []
        outer = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                outer.heads.append(f'{self.requestline}\n{self.headers}')
                self.send_response(404)
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(('127.0.0.1', 0), Handler)
        self.thread = threading.Thread(target=self.serve_forever, daemon=True)
        self.thread.start()

    @property
    def origin(self):
        return f'http://127.0.0.1:{self.server_address[1]}'


def hostile_files(elsewhere):
    return {
        'lista-hls.mp4': '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:5\n#EXT-X-MEDIA-SEQUENCE:0\n'
                         f'#EXTINF:5.0,\n{elsewhere}/segment0.ts\n#EXT-X-ENDLIST\n',
        'lista-m3u.mkv': f'#EXTM3U\n#EXTINF:5,Fuera\n{elsewhere}/clip.mkv\n',
        'manifiesto.mp4': '<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static" '
                          'mediaPresentationDuration="PT5S" minBufferTime="PT1S" '
                          'profiles="urn:mpeg:dash:profile:isoff-on-demand:2011">'
                          f'<BaseURL>{elsewhere}/</BaseURL><Period><AdaptationSet mimeType="video/webm">'
                          '<Representation id="1" bandwidth="500000" codecs="vp8" width="320" height="180">'
                          '<BaseURL>clip.mkv</BaseURL></Representation></AdaptationSet></Period></MPD>\n',
    }


class HostileMedia(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.listener = Listener()
        cls.folder = tempfile.mkdtemp(prefix='hostile-library-')
        for name, text in hostile_files(cls.listener.origin).items():
            with open(os.path.join(cls.folder, name), 'w') as f:
                f.write(text)
        cls.desktop = Desktop()
        try:
            cls.app, cls.reports = launch_with_probe(cls.desktop, PROBE, wrapped=NEXT)
            start = wait_for(lambda: cls._json('start.json'), what='the service to start')
            cls.token = start['token']
        except Exception:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, 'app', None):
            cls.app.stop()
        cls.desktop.close()
        cls.listener.shutdown()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def _json(cls, name):
        return read_report(cls.reports, name)

    def events(self):
        path = os.path.join(self.reports, 'probe.jsonl')
        if not os.path.exists(path):
            return []
        with open(path) as f:
            lines = [json.loads(line) for line in f if line.strip()]
        return [line['event'] for line in lines if 'event' in line]

    def service(self, path, body=None):
        request = urllib.request.Request(ORIGIN + path, headers={'Cookie': f'brindlemar_token={self.token}'})
        if body is not None:
            request.data = json.dumps(body).encode()
            request.add_header('Content-Type', 'application/json')
        with urllib.request.urlopen(request, timeout=10) as answer:
            return json.loads(answer.read() or b'null')

    def test_each_file_ends_in_an_error_with_a_code_and_nothing_goes_elsewhere(self):
        wait_for(lambda: os.path.exists(os.path.join(self.reports, 'requests.jsonl')), timeout=60,
                 what='the library page')
        self.service('/api/folders/add', {'path': self.folder})

        def listed():
            items = self.service('/api/library').get('items', [])
            found = {i['title']: i for i in items if i['id'] != 'ejemplo'}
            return found if len(found) == len(hostile_files('')) else None
        items = wait_for(listed, timeout=60, what='the hostile folder to be listed')

        for name, item in items.items():
            with self.subTest(file=name):
                seen = len(self.events())
                with open(os.path.join(self.reports, 'next.json.tmp'), 'w') as f:
                    json.dump({'url': f"{ORIGIN}/media/{item['id']}", 'title': name}, f)
                os.rename(os.path.join(self.reports, 'next.json.tmp'), os.path.join(self.reports, 'next.json'))
                errors = wait_for(lambda: [e for e in self.events()[seen:] if e.get('type') == 'error'],
                                  timeout=60, what=f'an error for {name}')
                self.assertIsInstance(errors[0].get('code'), int)
                self.assertNotEqual(errors[0]['code'], 0, 'the reason is known')
                self.assertNotIn('time', [e.get('type') for e in self.events()[seen:]])
        self.assertEqual(self.listener.heads, [], 'nothing reached the other port')


if __name__ == '__main__':
    unittest.main()
