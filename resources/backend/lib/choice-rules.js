'use strict';
// What an audio or subtitle choice may hold, for everything that makes one or takes one:
// the languages the library gives its tracks (read from the files by the probe, or from
// the names of subtitle files), the preferences and per-series choices the page sends
// back, and the keys those choices are kept under. The library hands the page only
// languages and keys that pass here, so whatever the page picks from them is accepted.

// "es", "spa", "pt-BR", "zh_Hant_TW": two or three letters, then subtags of up to 8.
const LANGUAGE_TAG = /^[A-Za-z]{2,3}(?:[-_][A-Za-z0-9]{1,8})*$/;
// Longer than any tag a stream carries (35 is the longest a language tag needs).
const LANGUAGE_TAG_MAX = 35;
// Words a choice holds in place of a language.
const KEYWORDS = new Set(['original', 'auto', 'off']);

function isLanguageTag(v) {
  return typeof v === 'string' && v.length <= LANGUAGE_TAG_MAX && LANGUAGE_TAG.test(v);
}

// A track's language as the library tells it: its tag, or null (not known) when the tag
// is missing, "und" (undetermined), reads as one of the keywords, or is not one a choice
// may hold.
function trackLanguage(v) {
  if (!isLanguageTag(v)) return null;
  const lower = v.toLowerCase();
  return lower === 'und' || KEYWORDS.has(lower) ? null : v;
}

function isAudioChoice(v) {
  return typeof v === 'string' && (v === 'original' || v === 'auto' || isLanguageTag(v));
}

function isSubtitleChoice(v) {
  return typeof v === 'string' && (v === 'off' || v === 'auto' || isLanguageTag(v));
}

// Whose track choices these are: "series:<series key>" (letters and digits in words of
// one space, see series.js) for every episode of a series, "video:<media id>" for a
// video outside one.
const CHOICE_KEY = /^(?:series:[\p{L}\p{N}]+(?: [\p{L}\p{N}]+)*|video:[a-z0-9]{1,64})$/u;
const CHOICE_KEY_MAX = 200;
// The longest series key (series.js makes longer ones fit).
const SERIES_KEY_MAX = CHOICE_KEY_MAX - 'series:'.length;

function isChoiceKey(v) {
  return typeof v === 'string' && v.length <= CHOICE_KEY_MAX && CHOICE_KEY.test(v);
}

module.exports = {
  LANGUAGE_TAG_MAX, SERIES_KEY_MAX, isLanguageTag, trackLanguage, isAudioChoice, isSubtitleChoice, isChoiceKey,
};
