// Indexes of the state's file records, made once per value of its `files`
// member (each change of the state file brings a new one) and kept while
// that value lives: the document ids in the records' order, and the paths
// that hold each id. A large member is indexed in slices, the page's
// thread given back between them, so no reader of a million records holds
// the page for its whole walk, and none walks it once per task.
import { fileDocumentId } from './state-copy.js';
import { slicePacer } from './turns.js';

// A member of up to this many records is indexed at once when a reader
// cannot wait (a few milliseconds); a larger one only in slices.
export const INDEX_AT_ONCE_UP_TO = 20000;

// Records looked at between two looks at the clock.
const RECORDS_PER_LOOK = 512;

// Per kind, per `files` value: the index, or the promise of one.
const MADE = { ids: new WeakMap(), paths: new WeakMap() };
const MAKING = { ids: new WeakMap(), paths: new WeakMap() };

const isMember = (files) => files !== null && typeof files === 'object';

// The record names in the order Object.entries gives them. Reflect.ownKeys
// asks the object for its names once, without the look at each one that
// Object.keys makes (several times as costly on a large read-only view);
// the state's members are plain parsed objects, all of whose names count.
function recordNames(files) {
  if (Array.isArray(files)) return Object.keys(files);
  return Reflect.ownKeys(files).filter((name) => typeof name === 'string');
}

// The document ids of the records that have one, in their order
// (duplicates kept), and how many records there are.
function idsIndex(count) {
  const ids = [];
  return {
    index: { count, ids },
    add(name, record) {
      const id = fileDocumentId(record);
      if (id) ids.push(id);
    },
  };
}

// For each document id the first record's path that holds it (records that
// are objects; an object without an id counts as the id ''), and for each
// id without its blanks the last such path.
function pathsIndex(count) {
  const firstPathOfId = new Map();
  const lastPathOfTrimmedId = new Map();
  return {
    index: { count, firstPathOfId, lastPathOfTrimmedId },
    add(name, record) {
      if (!record || typeof record !== 'object') return;
      const id = fileDocumentId(record);
      if (!firstPathOfId.has(id)) firstPathOfId.set(id, name);
      const trimmed = id.trim();
      if (trimmed) lastPathOfTrimmedId.set(trimmed, name);
    },
  };
}

const KINDS = { ids: idsIndex, paths: pathsIndex };

function makeNow(kind, files, names) {
  const made = KINDS[kind](names.length);
  for (let i = 0; i < names.length; i += 1) made.add(names[i], files[names[i]]);
  MADE[kind].set(files, made.index);
  return made.index;
}

function makeInSlices(kind, files, known) {
  const making = (async () => {
    const pacer = slicePacer();
    const names = known || recordNames(files);
    const made = KINDS[kind](names.length);
    for (let i = 0; i < names.length; i += 1) {
      if (i % RECORDS_PER_LOOK === 0) await pacer.pace();
      made.add(names[i], files[names[i]]);
    }
    MADE[kind].set(files, made.index);
    MAKING[kind].delete(files);
    return made.index;
  })();
  MAKING[kind].set(files, making);
  return making;
}

function emptyIndex(kind) {
  return KINDS[kind](0).index;
}

// The index of this kind ('ids' or 'paths') of `files`, made in slices
// unless it is made already.
export function filesIndexed(kind, files) {
  if (!isMember(files)) return Promise.resolve(emptyIndex(kind));
  const made = MADE[kind].get(files);
  if (made) return Promise.resolve(made);
  return MAKING[kind].get(files) || makeInSlices(kind, files, null);
}

// The index at once: the one made already, else one made now for a small
// member (or any member with `whatever` true); for a large member, null,
// its index begun in slices (filesIndexed gives it once made).
export function filesIndexNow(kind, files, whatever = false) {
  if (!isMember(files)) return emptyIndex(kind);
  const made = MADE[kind].get(files);
  if (made) return made;
  if (MAKING[kind].has(files) && !whatever) return null;
  const names = recordNames(files);
  if (names.length > INDEX_AT_ONCE_UP_TO && !whatever) {
    makeInSlices(kind, files, names);
    return null;
  }
  return makeNow(kind, files, names);
}

// How many records `files` has, from an index already made where there is
// one, else from one ask of the object for its names.
export function filesCount(files) {
  if (!isMember(files)) return 0;
  const made = MADE.ids.get(files) || MADE.paths.get(files);
  return made ? made.count : recordNames(files).length;
}
