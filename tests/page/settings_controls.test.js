'use strict';
// Each row of the settings table that names a control finds it in the real
// page's markup: a row whose control is missing would load nothing and save
// its fallback without a word.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { loadPage, FakeHost } = require('./helper.js');

const TABLE = fs.readFileSync(path.join(__dirname, '../../src/page/settings/settings-fields.js'), 'utf8');

function tableControlIds() {
  const rows = TABLE.slice(TABLE.indexOf('SETTINGS_FIELDS'));
  return [...rows.matchAll(/\{ key: [^,]+, id: '([^']+)'/g)].map((match) => match[1]);
}

test('every control the settings table names is in the page', async (t) => {
  const ids = tableControlIds();
  assert.ok(ids.includes('useKeychain') && ids.includes('api'), 'the table\'s rows are read');
  const p = await loadPage({ host: new FakeHost({ load_settings: () => ({}) }) });
  t.after(() => p.close());
  assert.deepEqual(ids.filter((id) => !p.byId(id)), []);
});
