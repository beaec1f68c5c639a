'use strict';
// Tells, from its first bytes, whether a file starts as one of the containers the
// library accepts (VIDEO_CONTAINERS in scan.js, by the names of ffmpeg's demuxers).
//
// A text file can be named like any video: a playlist or a manifest (HLS, M3U, PLS,
// DASH, SDP), a concat script. A player given one follows the addresses in it, to other
// files, hosts and ports. Every accepted container starts with binary marks that no such
// text starts with, so a file is taken as a video only when its start shows one of them.

const { VIDEO_CONTAINERS, looksLikeTransportStream } = require('./scan');

// How many bytes are read from the start of a file to judge it.
const HEAD_BYTES = 4096;

// The box types a QuickTime/MP4 file may open with (ffmpeg's mov demuxer takes the same).
const MOV_BOXES = new Set(['ftyp', 'moov', 'mdat', 'free', 'skip', 'wide', 'pnot', 'udta', 'junk', 'pict', 'uuid', 'prfl', 'ediw']);
const EBML = Buffer.from([0x1a, 0x45, 0xdf, 0xa3]);
const ASF_HEADER = Buffer.from([0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11, 0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c]);
const AVI_FORMS = new Set(['AVI ', 'AVIX', 'AVI\x19']);

function startsWith(head, bytes, at = 0) {
  return head.length >= at + bytes.length && head.subarray(at, at + bytes.length).equals(bytes);
}

function ascii(head, from, to) {
  return head.length >= to ? head.toString('latin1', from, to) : '';
}

// An MPEG start code (00 00 01) and the stream it opens: a pack header (BA), a system
// header (BB), a video sequence header (B3), or a packet of a private, audio or video
// stream (BD, C0-EF).
function mpegStart(head, accept) {
  return head.length >= 4 && head[0] === 0 && head[1] === 0 && head[2] === 1 && accept(head[3]);
}

// One test per demuxer of VIDEO_CONTAINERS.
const SIGNATURES = {
  mov: (head) => MOV_BOXES.has(ascii(head, 4, 8)),
  matroska: (head) => startsWith(head, EBML),
  avi: (head) => ascii(head, 0, 4) === 'RIFF' && AVI_FORMS.has(ascii(head, 8, 12)),
  mpegts: (head) => looksLikeTransportStream(head.subarray(0, 4 + 3 * 192)),
  mpeg: (head) => mpegStart(head, (id) => id === 0xba || id === 0xbb || id === 0xbd || (id >= 0xc0 && id <= 0xef)),
  mpegvideo: (head) => mpegStart(head, (id) => id === 0xb3),
  asf: (head) => startsWith(head, ASF_HEADER),
  flv: (head) => ascii(head, 0, 3) === 'FLV' && head[3] === 1,
  ogg: (head) => ascii(head, 0, 4) === 'OggS',
};

const ACCEPTED = [...new Set(Object.values(VIDEO_CONTAINERS).flat())];
for (const name of ACCEPTED) {
  if (!SIGNATURES[name]) throw new Error(`no signature for the container ${name}`);
}

// The accepted container `head` (a file's first bytes) starts as, or null.
function containerOf(head) {
  return ACCEPTED.find((name) => SIGNATURES[name](head)) || null;
}

// The accepted container an open file starts as, or null. Reads at position 0, so it
// leaves alone any stream made of the same handle.
async function sniffContainer(fh) {
  const head = Buffer.alloc(HEAD_BYTES);
  const { bytesRead } = await fh.read(head, 0, head.length, 0);
  return containerOf(head.subarray(0, bytesRead));
}

module.exports = { containerOf, sniffContainer };
