// The two players behind Playback: the shell's native player, driven by page messages,
// and, when the page runs in a plain browser, a <video> laid over the page that reports
// the same events the shell would.

import { nativeMediaUrl, postPlayer } from './shell.js';
import { clock } from './format.js';
import { chapterTitleAt, tileAt } from './previews.js';

export class NativePlayer {
  // The shell shows "Siguiente: …" with a countdown in the last seconds of a video
  // played with `next`, and reports 'next' when it runs out.
  get countsDown() { return true; }

  play(req) {
    postPlayer({
      action: 'play',
      url: nativeMediaUrl(req.id),
      position: req.position,
      title: req.title,
      audio: req.audio,
      subtitles: req.subtitles,
      ...(req.subtitleUrl ? { subtitleUrl: nativeMediaUrl(req.id, req.subtitleUrl) } : {}),
      ...(typeof req.hwdec === 'boolean' ? { hwdec: req.hwdec } : {}),
      ...(req.next ? { next: req.next } : {}),
      // The strip of seek-bar previews, at the address the shell accepts.
      ...(req.previews ? { previews: { ...req.previews, url: nativeMediaUrl(req.id, req.previews.url) } } : {}),
    });
  }

  stop() {
    postPlayer({ action: 'stop' });
  }
}

// Seconds the seek bar's keys move: the arrows, and Page Up / Page Down.
const SEEK_STEP = 10;
const SEEK_PAGE = 60;

function button(className, label, text) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = `button button-small ${className}`;
  b.setAttribute('aria-label', label);
  b.textContent = text;
  return b;
}

export class PagePlayer {
  // emit(detail) receives { type, ... } as the native player's events would carry.
  constructor(emit) {
    this.emit = emit;
    this.root = null;
  }

  // req: { id, title, position, duration?, chapters?, previews? } (see Playback.play).
  play(req) {
    this._close(false);
    const root = document.createElement('div');
    root.className = 'page-player';
    root.setAttribute('role', 'dialog');
    root.setAttribute('aria-label', req.title);

    const bar = document.createElement('div');
    bar.className = 'page-player-bar';
    const back = document.createElement('button');
    back.type = 'button';
    back.className = 'button';
    back.textContent = '← Volver';
    back.addEventListener('click', () => this._close(true));
    const title = document.createElement('span');
    title.className = 'page-player-title';
    title.textContent = req.title;
    bar.append(back, title);

    const video = document.createElement('video');
    video.autoplay = true;
    video.preload = 'auto';
    let lastTick = -1;
    // Events of a video that has since been closed are not ours to report.
    const live = (fn) => (...args) => { if (this.video === video) fn(...args); };
    video.addEventListener('loadedmetadata', () => {
      if (req.position > 1 && req.position < video.duration) video.currentTime = req.position;
    }, { once: true });
    video.addEventListener('timeupdate', live(() => {
      const now = Math.floor(video.currentTime);
      if (now === lastTick) return;
      lastTick = now;
      const duration = Number.isFinite(video.duration) ? video.duration : 0;
      this.emit({ type: 'time', position: video.currentTime, duration });
    }));
    video.addEventListener('ended', live(() => this.emit({ type: 'ended' })));
    video.addEventListener('error', live(() => this.emit({ type: 'error' })));
    video.addEventListener('stalled', live(() => this.emit({ type: 'stalled' })));
    video.src = `/media/${encodeURIComponent(req.id)}`;

    const controls = this._controls(video, req);
    root.append(bar, video, controls);
    root.addEventListener('keydown', (e) => {
      if (e.key === 'Escape') {
        this._close(true);
      } else if (e.key === ' ' && !e.target.closest('button')) {
        // Space plays or pauses, as the <video> element's own controls did; a focused
        // button takes it itself.
        e.preventDefault();
        controls.querySelector('.page-player-toggle').click();
      }
    });
    document.body.append(root);
    this.root = root;
    this.video = video;
    back.focus();
    this.emit({ type: 'ready' });
  }

  // The control bar under the picture: play and pause, the seek bar with its previews,
  // the time, sound and full screen. (The <video> element's own controls offer no way
  // to show anything over their seek bar.)
  _controls(video, req) {
    const controls = document.createElement('div');
    controls.className = 'page-player-controls';
    const toggle = button('page-player-toggle', 'Pausar', '❚❚');
    const seek = document.createElement('input');
    seek.type = 'range';
    seek.className = 'page-player-seek';
    seek.min = '0';
    seek.max = '0';
    seek.step = 'any';
    seek.value = '0';
    seek.setAttribute('aria-label', 'Posición');
    const time = document.createElement('span');
    time.className = 'page-player-time';
    const mute = button('page-player-mute', 'Silenciar', 'Sonido');
    const full = button('page-player-full', 'Pantalla completa', 'Pantalla completa');

    const track = document.createElement('div');
    track.className = 'page-player-track';
    const preview = document.createElement('div');
    preview.className = 'page-player-preview';
    preview.hidden = true;
    preview.setAttribute('aria-hidden', 'true');
    const tile = document.createElement('div');
    tile.className = 'page-player-preview-tile';
    tile.hidden = true;
    const when = document.createElement('div');
    when.className = 'page-player-preview-time';
    const chapter = document.createElement('div');
    chapter.className = 'page-player-preview-chapter';
    preview.append(tile, when, chapter);
    track.append(preview, seek);
    controls.append(toggle, track, time, mute, full);

    const duration = () => (Number.isFinite(video.duration) && video.duration > 0 ? video.duration : req.duration || 0);
    let dragging = false;
    let hovering = false;
    const showTime = () => {
      const d = duration();
      seek.max = String(d);
      if (!dragging) seek.value = String(Math.min(video.currentTime, d));
      time.textContent = `${clock(Number(seek.value))} / ${clock(d)}`;
      seek.setAttribute('aria-valuetext', `${clock(Number(seek.value))} de ${clock(d)}`);
    };
    for (const type of ['loadedmetadata', 'durationchange', 'timeupdate', 'seeked']) video.addEventListener(type, showTime);
    showTime();

    // The strip is shown only once it has loaded; until then, or if it fails, the
    // words alone.
    const strip = req.previews || null;
    let stripReady = false;
    if (strip) {
      const img = new Image();
      img.addEventListener('load', () => {
        stripReady = true;
        tile.style.backgroundImage = `url("${strip.url}")`;
        tile.style.width = `${strip.width}px`;
        tile.style.height = `${strip.height}px`;
      });
      img.src = strip.url;
    }

    // The preview for `t` seconds, centred on `x` (pixels from the seek bar's left),
    // kept within the bar.
    const showPreview = (t, x) => {
      const where = stripReady ? tileAt(strip, t) : null;
      tile.hidden = !where;
      if (where) {
        tile.style.backgroundPosition = `-${where.x}px -${where.y}px`;
        tile.dataset.index = String(where.index);
      }
      when.textContent = clock(t);
      chapter.textContent = chapterTitleAt(req.chapters, t);
      chapter.hidden = !chapter.textContent;
      preview.hidden = false;
      const half = preview.offsetWidth / 2;
      const left = Math.max(half, Math.min(seek.offsetWidth - half, x));
      preview.style.left = `${left}px`;
    };
    const hidePreview = () => {
      if (!dragging && !hovering) preview.hidden = true;
    };
    // The moment under the pointer: its place along the bar.
    const atPointer = (e) => {
      const r = seek.getBoundingClientRect();
      const x = Math.max(0, Math.min(r.width, e.clientX - r.left));
      return { t: r.width > 0 ? (x / r.width) * duration() : 0, x };
    };
    const atKnob = () => {
      const d = duration();
      const v = Number(seek.value);
      return { t: v, x: d > 0 ? (v / d) * seek.offsetWidth : 0 };
    };
    const seekTo = (t) => {
      const d = duration();
      if (!(d > 0)) return;
      const to = Math.max(0, Math.min(d, t));
      seek.value = String(to);
      video.currentTime = to;
      showTime();
    };

    seek.addEventListener('pointermove', (e) => {
      hovering = true;
      if (dragging) return;
      const { t, x } = atPointer(e);
      showPreview(t, x);
    });
    seek.addEventListener('pointerleave', () => {
      hovering = false;
      hidePreview();
    });
    seek.addEventListener('pointerdown', () => { dragging = true; });
    const release = () => {
      if (!dragging) return;
      dragging = false;
      hidePreview();
    };
    seek.addEventListener('pointerup', release);
    seek.addEventListener('pointercancel', release);
    seek.addEventListener('blur', () => {
      dragging = false;
      hidePreview();
    });
    seek.addEventListener('input', () => {
      seekTo(Number(seek.value));
      const { t, x } = atKnob();
      showPreview(t, x);
    });
    seek.addEventListener('keydown', (e) => {
      const steps = { ArrowLeft: -SEEK_STEP, ArrowDown: -SEEK_STEP, ArrowRight: SEEK_STEP, ArrowUp: SEEK_STEP,
        PageDown: -SEEK_PAGE, PageUp: SEEK_PAGE };
      if (e.key in steps) seekTo(Number(seek.value) + steps[e.key]);
      else if (e.key === 'Home') seekTo(0);
      else if (e.key === 'End') seekTo(duration());
      else return;
      e.preventDefault();
      const { t, x } = atKnob();
      showPreview(t, x);
    });

    const playOrPause = () => {
      if (video.paused) video.play().catch(() => {});
      else video.pause();
    };
    const showPlaying = () => {
      toggle.setAttribute('aria-label', video.paused ? 'Reproducir' : 'Pausar');
      toggle.textContent = video.paused ? '▶' : '❚❚';
    };
    video.addEventListener('play', showPlaying);
    video.addEventListener('pause', showPlaying);
    showPlaying();
    toggle.addEventListener('click', playOrPause);
    video.addEventListener('click', playOrPause);
    mute.addEventListener('click', () => { video.muted = !video.muted; });
    video.addEventListener('volumechange', () => {
      mute.setAttribute('aria-label', video.muted ? 'Activar sonido' : 'Silenciar');
      mute.textContent = video.muted ? 'Sin sonido' : 'Sonido';
    });
    full.addEventListener('click', () => {
      if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
      else if (this.root && this.root.requestFullscreen) this.root.requestFullscreen().catch(() => {});
    });
    return controls;
  }

  stop() {
    this._close(false);
  }

  _close(notify) {
    if (!this.root) return;
    // Release the file before dropping the element.
    this.video.pause();
    this.video.removeAttribute('src');
    this.video.load();
    if (document.fullscreenElement === this.root) document.exitFullscreen().catch(() => {});
    this.root.remove();
    this.root = null;
    this.video = null;
    if (notify) this.emit({ type: 'closed' });
  }
}
