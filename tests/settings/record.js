'use strict';
// The stored settings record the JavaScript tests share: its fields in the
// order the back end writes them, each with the value a new home gets
// (record.json; "$HOME" stands for the home folder). The page sends every
// field but the session and the poll interval, which only the back end
// writes.
const fs = require('node:fs');
const path = require('node:path');

const TEXT = fs.readFileSync(path.join(__dirname, 'record.json'), 'utf8');
const NOT_SENT_BY_PAGE = ['auth_token', 'user_id', 'polling_sec'];

// The default record, for a home folder (the marker left in without one).
function defaultRecord(home) {
  const record = JSON.parse(TEXT);
  if (home === undefined) return record;
  return JSON.parse(TEXT.split('$HOME').join(home.split('\\').join('\\\\')));
}

const RECORD_KEYS = Object.freeze(Object.keys(JSON.parse(TEXT)));
const PAGE_SAVED_KEYS = Object.freeze(RECORD_KEYS.filter((key) => !NOT_SENT_BY_PAGE.includes(key)));

module.exports = { defaultRecord, RECORD_KEYS, PAGE_SAVED_KEYS, NOT_SENT_BY_PAGE };
