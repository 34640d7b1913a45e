#!/usr/bin/env node
'use strict';
// Build step: bundles the page's ES modules (src/page, entry main.js) into
// the one classic script the page loads, with esbuild from node_modules. No
// module loader and no source map go into it; the service's application
// host marker stays for embed_assets to fill.
//
// bundle_page.js --root DIR --out FILE
const fs = require('node:fs');
const path = require('node:path');

function bundlePage(root) {
  const esbuild = require(path.join(root, 'node_modules', 'esbuild'));
  const result = esbuild.buildSync({
    absWorkingDir: root,
    entryPoints: [path.join('src', 'page', 'main.js')],
    bundle: true,
    format: 'iife',
    target: 'es2022',
    charset: 'utf8',
    legalComments: 'none',
    // Modules are strict; the classic script they become is made so too.
    banner: { js: "'use strict';" },
    sourcemap: false,
    write: false,
    logLevel: 'silent',
  });
  return result.outputFiles[0].text;
}

if (require.main === module) {
  const args = process.argv.slice(2);
  const opt = {};
  for (let i = 0; i + 1 < args.length; i += 2) opt[args[i]] = args[i + 1];
  if (!opt['--root'] || !opt['--out']) {
    console.error('bundle_page: usage: bundle_page.js --root DIR --out FILE');
    process.exit(2);
  }
  try {
    const text = bundlePage(path.resolve(opt['--root']));
    // Written only when changed, so the embedding step does not re-run.
    const out = path.resolve(opt['--out']);
    if (!fs.existsSync(out) || fs.readFileSync(out, 'utf8') !== text) {
      fs.mkdirSync(path.dirname(out), { recursive: true });
      fs.writeFileSync(out, text);
    }
  } catch (err) {
    console.error('bundle_page: ' + (err && err.message ? err.message : err));
    process.exit(1);
  }
}

module.exports = { bundlePage };
