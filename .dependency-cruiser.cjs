'use strict';
// The page's layers, lowest first (scripts/check-page-layers). A module may
// import from its own folder and from the folders of lower layers; folders
// of one layer may import from each other as long as no folder cycle forms,
// and no module reaches itself again through its imports (a cycle inside a
// folder included).
const LAYERS = [
  ['core'],
  ['frame'],
  ['settings', 'account'],
  ['sync', 'groups', 'documents', 'notifications', 'workspace', 'onboarding'],
  ['boot'],
];

const forbidden = [];
LAYERS.forEach((folders, rank) => {
  const above = LAYERS.slice(rank + 1).flat();
  for (const folder of folders) {
    forbidden.push({
      name: 'up-from-' + folder,
      comment: folder + '/ imports only from its own or lower layers; a call up is a page-wide event (core/events.js) or one of core/seams.js',
      severity: 'error',
      from: { path: '^src/page/' + folder + '/' },
      to: { path: ['^src/page/(' + above.join('|') + ')/', '^src/page/[^/]+[.]js$'] },
    });
  }
});
forbidden.push({
  name: 'module-cycle',
  comment: 'a module that reaches itself through its imports: move the shared helper down or pass it in',
  severity: 'error',
  from: { path: '^src/page/' },
  to: { circular: true },
});
// `page-modules` is the bundler's list of every module, for the test surface.
forbidden.push({
  name: 'not-resolvable',
  severity: 'error',
  from: {},
  to: { couldNotResolve: true, pathNot: '^page-modules$' },
});

module.exports = { LAYERS, forbidden, options: { doNotFollow: { path: 'node_modules' } } };
