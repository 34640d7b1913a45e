'use strict';
// Lint of the page script as the program embeds it: the parts of src/main
// joined into one script (scripts/lint-page), so all parts share one scope.
// A name no part declares, a top-level name nothing uses, and a name
// declared twice across parts are errors.
const globals = require('globals');

module.exports = [
  {
    files: ['page/main.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-undef': ['error', { typeof: true }],
      'no-unused-vars': ['error', { vars: 'all', args: 'none', caughtErrors: 'none' }],
      'no-redeclare': 'error',
    },
  },
];
