'use strict';
// Lint of the page's modules (src/page, scripts/lint-page): each module is
// checked on its own, as an ES module. A name the module neither declares
// nor imports, a name it declares or imports and never uses, and a name
// declared twice are errors. The scripts the host injects into the page
// (host/injected) are checked by the same rules as classic scripts.
const globals = require('globals');

const rules = {
  'no-undef': ['error', { typeof: true }],
  'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
  'no-redeclare': 'error',
};

module.exports = [
  {
    files: ['src/page/**/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.browser } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  },
  {
    // Each runs on its own before the page's script, with nothing but the
    // browser's globals.
    files: ['host/injected/*.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules,
  },
];
