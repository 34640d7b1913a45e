#!/usr/bin/env node
'use strict';
// Build step: bundles the page's ES modules (src/page, entry main.js) into
// the one classic script the page loads, with esbuild from node_modules. No
// module loader and no source map go into it; the service's application
// host marker stays for embed_assets to fill.
//
// The automation-only test surface (src/page/test-surface.js) reaches every
// module through `page-modules`, which this step makes from the folder: a
// namespace import of each module but the entry and the surface.
//
// With --html, it also writes the page's markup with its style sheet inline
// (src/index.html links the files of src/styles/ in cascade order).
//
// bundle_page.js --root DIR --out FILE [--html FILE]
const fs = require('node:fs');
const path = require('node:path');

const NOT_LISTED = new Set(['main.js', 'test-surface.js']);

function pageModules(pageDir) {
  const found = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (entry.name.endsWith('.js')) found.push(path.relative(pageDir, full).split(path.sep).join('/'));
    }
  };
  walk(pageDir);
  return found.filter((file) => !NOT_LISTED.has(file)).sort();
}

function pageModulesSource(pageDir) {
  const files = pageModules(pageDir);
  const imports = files.map((file, i) => `import * as m${i} from ${JSON.stringify(path.join(pageDir, file))};`);
  const table = files.map((file, i) => `  [${JSON.stringify(file)}, m${i}],`);
  return [...imports, 'export default [', ...table, '];', ''].join('\n');
}

// Kept at one place, so the bundle (which names each module's place in a
// comment) is the same on every build; bundles made side by side write the
// same text, each through a rename of its own.
function writePageModules(root) {
  const list = path.join(root, 'node_modules', '.cache', 'velorin-page-modules.js');
  const text = pageModulesSource(path.join(root, 'src', 'page'));
  if (fs.existsSync(list) && fs.readFileSync(list, 'utf8') === text) return list;
  fs.mkdirSync(path.dirname(list), { recursive: true });
  const temporary = list + '.' + process.pid + '.tmp';
  fs.writeFileSync(temporary, text);
  fs.renameSync(temporary, list);
  return list;
}

function bundlePage(root) {
  const esbuild = require(path.join(root, 'node_modules', 'esbuild'));
  const list = writePageModules(root);
  const result = esbuild.buildSync({
    absWorkingDir: root,
    entryPoints: [path.join('src', 'page', 'main.js')],
    alias: { 'page-modules': list },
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

// The run of local style sheet links becomes one style element holding the
// files in their order, so the first screen asks for nothing more.
const STYLE_LINKS = /(?:<link rel="stylesheet" href="styles\/[\w-]+\.css">\n)+/;

function pageHtml(root) {
  const html = fs.readFileSync(path.join(root, 'src', 'index.html'), 'utf8');
  const found = STYLE_LINKS.exec(html);
  if (!found) throw new Error('index.html links no style sheet of styles/');
  const rest = html.slice(found.index + found[0].length);
  if (STYLE_LINKS.test(rest)) throw new Error('index.html links its style sheets in more than one run');
  const sheets = [...found[0].matchAll(/href="([^"]+)"/g)].map((m) => fs.readFileSync(path.join(root, 'src', m[1]), 'utf8'));
  return html.slice(0, found.index) + '<style>\n' + sheets.join('') + '</style>\n' + rest;
}

function writeIfChanged(file, text) {
  const out = path.resolve(file);
  if (fs.existsSync(out) && fs.readFileSync(out, 'utf8') === text) return;
  fs.mkdirSync(path.dirname(out), { recursive: true });
  fs.writeFileSync(out, text);
}

if (require.main === module) {
  const args = process.argv.slice(2);
  const opt = {};
  for (let i = 0; i + 1 < args.length; i += 2) opt[args[i]] = args[i + 1];
  if (!opt['--root'] || !opt['--out']) {
    console.error('bundle_page: usage: bundle_page.js --root DIR --out FILE [--html FILE]');
    process.exit(2);
  }
  try {
    const root = path.resolve(opt['--root']);
    // Written only when changed, so the embedding step does not re-run.
    writeIfChanged(opt['--out'], bundlePage(root));
    if (opt['--html']) writeIfChanged(opt['--html'], pageHtml(root));
  } catch (err) {
    console.error('bundle_page: ' + (err && err.message ? err.message : err));
    process.exit(1);
  }
}

module.exports = { bundlePage, pageHtml };
