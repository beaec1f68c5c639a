// Seek-bar previews: which tile of a video's strip shows a moment, and which chapter it
// falls in. The strip's layout comes with each item from the service:
// { url, interval, width, height, columns, count }.

// The tile for `t` seconds: round(t / interval), held to the tiles there are; its place
// in the strip, { index, x, y } in pixels. null without a usable layout.
export function tileAt(previews, t) {
  if (!previews || !(previews.interval > 0) || !(previews.count >= 1) || !(previews.columns >= 1)) return null;
  const index = Math.min(previews.count - 1, Math.max(0, Math.round(t / previews.interval)));
  return {
    index,
    x: (index % previews.columns) * previews.width,
    y: Math.floor(index / previews.columns) * previews.height,
  };
}

// The title of the chapter `t` seconds falls in ([{ start, end, title }] in order of
// start; the last one that holds it), or '' when it has none or falls in none.
export function chapterTitleAt(chapters, t) {
  if (!Array.isArray(chapters)) return '';
  const holding = chapters.filter((c) => c && c.start <= t && t < c.end);
  const c = holding[holding.length - 1];
  return c && typeof c.title === 'string' ? c.title : '';
}
