'use strict';
// The page's layers, lowest first (scripts/check-page-layers). A module may
// import from its own folder and from the folders of lower layers; folders
// of one layer may import from each other as long as no folder cycle forms.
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
      comment: folder + '/ imports only from its own or lower layers; calls up go through core/ports.js',
      severity: 'error',
      from: { path: '^src/page/' + folder + '/' },
      to: { path: ['^src/page/(' + above.join('|') + ')/', '^src/page/[^/]+[.]js$'] },
    });
  }
});
forbidden.push({
  name: 'not-resolvable',
  severity: 'error',
  from: {},
  to: { couldNotResolve: true },
});

module.exports = { LAYERS, forbidden, options: { doNotFollow: { path: 'node_modules' } } };
