'use strict';
// Seek-bar previews: one JPEG per video, a grid of small pictures the player shows above
// its seek bar. Tile i (0-based) sits at x = (i % columns) * width, y = floor(i / columns)
// * height and shows the keyframe nearest to i * interval seconds.
//
// Only keyframes are decoded (ffmpeg's -skip_frame nokey), which costs a small part of
// decoding the whole video. Some decoders cannot skip the others (FFmpeg 5.1's VP9 and
// AV1 ones decode every frame all the same): their pictures that are not intra are left
// out after decoding (KEYFRAMES_FILTER), so the strip is the same, only slower to make. ffmpeg hands each keyframe over already turned upright and
// scaled to TILE_WIDTH (its display aspect kept), with its time; the choice of the
// nearest one to each point is made here, as they stream past, and the grid is put
// together here and encoded by ffmpeg once more.

const TILE_WIDTH = 160;
const MAX_TILES = 200;
const MAX_COLUMNS = 10;
const BYTES_PER_PIXEL = 3; // rgb24

// Whole seconds between tiles: the smallest that keeps floor(duration / interval) + 1
// at most MAX_TILES. Without a known duration, 1 (made coarser as frames come, see
// TilePicker).
function intervalFor(duration) {
  if (!(Number.isFinite(duration) && duration > 0)) return 1;
  return Math.floor(duration / MAX_TILES) + 1;
}

// Keeps the intra pictures alone, for decoders that do not skip the others.
const KEYFRAMES_FILTER = 'select=eq(pict_type\\,I)';

// The scale filter's height for a picture TILE_WIDTH wide at its display aspect (its
// sample aspect applied; ffmpeg has already turned a rotated picture upright): even, at
// least 2, and at most MAX_HEIGHT (a picture more than 3.2 times taller than wide is
// squeezed to that). Averaged over the area each pixel covers: sharp and cheap.
const MAX_HEIGHT = 512;
const SCALE_FILTER = `scale=w=${TILE_WIDTH}:h='min(${MAX_HEIGHT},max(2,2*round(${TILE_WIDTH / 2}/dar)))':flags=area`;

// Picks, among keyframes given in order of time, the nearest to each point i * interval
// (the earlier of two as near). A frame is kept only while some point still has it.
class TilePicker {
  constructor(duration) {
    this.interval = intervalFor(duration);
    // Points past the duration are not wanted; with no duration the interval doubles
    // whenever there would be more than MAX_TILES.
    this.limit = Number.isFinite(duration) && duration > 0 ? Math.floor(duration / this.interval) + 1 : Infinity;
    this.tiles = [];
    this.last = null; // { t, pixels }: the latest keyframe
    this.width = null;
    this.height = null;
  }

  // A keyframe at `t` seconds, its pixels (rgb24) `width` x `height`. Frames of another
  // size (the video changed size midway), without a time, or not after the previous
  // one are left out.
  add(t, pixels, width, height) {
    if (!Number.isFinite(t) || t < 0 || pixels.length !== width * height * BYTES_PER_PIXEL) return;
    if (this.width === null) {
      this.width = width;
      this.height = height;
    } else if (width !== this.width || height !== this.height) {
      return;
    }
    const prev = this.last;
    if (prev && t <= prev.t) return;
    // Points up to t are settled: each takes the nearer of this frame and the one before.
    while (this.tiles.length < this.limit && this.tiles.length * this.interval <= t) {
      const at = this.tiles.length * this.interval;
      this.tiles.push(!prev || t - at < at - prev.t ? pixels : prev.pixels);
      if (this.tiles.length > MAX_TILES) this._coarser();
    }
    this.last = { t, pixels };
  }

  // Every other point: twice the interval, half the tiles (the points kept are the same).
  _coarser() {
    this.interval *= 2;
    this.tiles = this.tiles.filter((_, i) => i % 2 === 0);
  }

  // The tiles: the points past the last keyframe have it for nearest, up to the duration
  // and no further than the first point at or past it (a file that ends early, damaged or
  // cut short, gets no run of copies of its last picture). null when no keyframe came.
  finish() {
    if (!this.last) return null;
    const end = Math.min(this.limit, Math.ceil(this.last.t / this.interval) + 1);
    while (this.tiles.length < end) {
      this.tiles.push(this.last.pixels);
      if (this.tiles.length > MAX_TILES) this._coarser();
    }
    const count = this.tiles.length;
    return {
      interval: this.interval,
      width: this.width,
      height: this.height,
      columns: Math.min(MAX_COLUMNS, count),
      count,
      tiles: this.tiles,
    };
  }
}

// The grid as one rgb24 picture: { pixels, width, height }; cells past the last tile black.
function composeGrid({ tiles, width, height, columns }) {
  const rows = Math.ceil(tiles.length / columns);
  const gridWidth = columns * width;
  const stride = gridWidth * BYTES_PER_PIXEL;
  const row = width * BYTES_PER_PIXEL;
  const pixels = Buffer.alloc(stride * rows * height);
  tiles.forEach((tile, i) => {
    const x0 = (i % columns) * row;
    const y0 = Math.floor(i / columns) * height;
    for (let y = 0; y < height; y += 1) tile.copy(pixels, (y0 + y) * stride + x0, y * row, (y + 1) * row);
  });
  return { pixels, width: gridWidth, height: rows * height };
}

// The layout kept for a strip and given to the page: the strip's own numbers, checked.
function normalizeLayout(v) {
  if (!v || typeof v !== 'object') return null;
  const whole = (n, max) => Number.isInteger(n) && n >= 1 && n <= max;
  if (!whole(v.interval, 1e7) || !whole(v.width, MAX_HEIGHT) || !whole(v.height, MAX_HEIGHT)
      || !whole(v.columns, 1000) || !whole(v.count, 10000)) return null;
  return { interval: v.interval, width: v.width, height: v.height, columns: v.columns, count: v.count };
}

module.exports = {
  TILE_WIDTH, MAX_TILES, BYTES_PER_PIXEL, KEYFRAMES_FILTER, SCALE_FILTER, intervalFor, TilePicker, composeGrid, normalizeLayout,
};
