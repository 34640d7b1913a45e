// The page's one way to show a time: the absolute form (date, time of day
// and zone), the relative one ("5m ago"), both together, a local date and
// time, and a time of day. Every pane formats its times here.
import { clampText } from './dom.js';

export const MAX_TIME_MS = 8.64e15;
// A text that is no time, shown as it is, is clamped to this length.
export const TIME_TEXT_MAX = 40;

// Milliseconds since the epoch of a time text; null when absent, unreadable
// or outside the dates the web view can hold (a number of 1e300 is no time).
export function timeMs(value) {
  if (typeof value !== 'number' && typeof value !== 'string') return null;
  if (value === '') return null;
  const ms = typeof value === 'number' ? value : Date.parse(value);
  return Number.isFinite(ms) && Math.abs(ms) <= MAX_TIME_MS ? ms : null;
}

export let TIME_FORMAT = null;
export function timeFormatter() {
  if (!TIME_FORMAT) {
    TIME_FORMAT = new Intl.DateTimeFormat(undefined, {
      year: 'numeric',
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
      second: '2-digit',
      timeZoneName: 'short',
    });
  }
  return TIME_FORMAT;
}

// A text that is no time is shown as it is, clamped like a pill; any other
// value that is no time shows nothing (never "[object Object]" or "1e+300").
export function formatAbsoluteWhen(ts) {
  if (ts === null || ts === undefined || ts === '') return '';
  const ms = timeMs(ts);
  if (ms === null) return typeof ts === 'string' ? clampText(ts, TIME_TEXT_MAX) : '';
  try {
    return timeFormatter().format(new Date(ms));
  } catch (_) {
    return '';
  }
}

export function formatRelativeWhen(ts) {
  if (ts === null || ts === undefined || ts === '') return '';
  const ms = timeMs(ts);
  if (ms === null) return '';
  const d = ms - Date.now();
  const abs = Math.abs(d);
  const past = d <= 0;
  if (abs < 60000) return past ? 'just now' : 'in under a minute';
  const say = (n, unit) => (past ? n + unit + ' ago' : 'in ' + n + unit);
  if (abs < 3600000) return say(Math.round(abs / 60000), 'm');
  if (abs < 86400000) return say(Math.round(abs / 3600000), 'h');
  return say(Math.round(abs / 86400000), 'd');
}

export function formatWhen(ts) {
  const absolute = formatAbsoluteWhen(ts);
  const relative = formatRelativeWhen(ts);
  if (absolute && relative) return absolute + ' (' + relative + ')';
  return absolute || relative;
}

// A local date and time of a stamp (text or milliseconds); nothing for a
// stamp that is no date (never "Invalid Date").
export function localDateTime(stamp) {
  const date = new Date(stamp);
  return Number.isFinite(date.getTime()) ? date.toLocaleString() : '';
}

// The local time of day, now or of a date.
export function localTimeOfDay(date = new Date()) {
  return date.toLocaleTimeString();
}
