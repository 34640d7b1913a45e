// Automation only: every name a module of the page exports, as a property of
// window; the stand-in seams, replaceable through their names; and every field of the
// page's state objects, as an accessor onto the object that keeps it. A
// normal run never installs it. The module list is the bundler's: every
// module of src/page but the entry and this one (context/tools/bundle_page.js).
import PAGE_MODULES from 'page-modules';
import { STAND_IN_SEAMS, seams } from './core/seams.js';
import { isPageState } from './core/state.js';

function define(name, descriptor) {
  try {
    Object.defineProperty(window, name, { configurable: true, enumerable: false, ...descriptor });
  } catch (_) {
    /* a property the window keeps for itself */
  }
}

function accessor(target, name) {
  return { get: () => target[name], set: (value) => (target[name] = value) };
}

// Each name comes from one place: a name two modules export, or a state
// field that is also an exported name, would hide one of them.
function pageNames() {
  const exported = new Map();
  const fields = new Map();
  const claim = (name, where) => {
    const first = exported.has(name) ? exported.get(name).file : fields.has(name) ? 'a state field' : null;
    if (first) throw new Error('the page names ' + name + ' twice: ' + first + ' and ' + where);
  };
  for (const [file, names] of PAGE_MODULES) {
    for (const name of Object.keys(names)) {
      claim(name, file);
      exported.set(name, { file, names });
      if (!isPageState(names[name])) continue;
      for (const field of Object.keys(names[name])) {
        claim(field, file + ' (' + name + ')');
        fields.set(field, names[name]);
      }
    }
  }
  return { exported, fields };
}

export function installTestSurface() {
  const { exported, fields } = pageNames();
  // A test may put its own value in such a name; the page keeps its own.
  for (const [name, { names }] of exported) {
    define(name, { get: () => names[name], set: (value) => define(name, { value, writable: true }) });
  }
  // A stand-in put in a seam's name is what the page's own calls reach; the
  // name reads back the stand-in, or while none is set the function behind
  // the seam (a stand-in that passes on to it reaches the real work).
  for (const [name, real] of Object.entries(STAND_IN_SEAMS)) {
    const own = exported.get(real).names[real];
    define(name, { get: () => seams[name] || own, set: (value) => (seams[name] = value) });
  }
  for (const [name, holder] of fields) define(name, accessor(holder, name));
}
