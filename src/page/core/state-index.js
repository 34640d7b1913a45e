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
const MADE = {};
const MAKING = {};

const isMember = (files) => files !== null && typeof files === 'object';

// The record names in the order Object.entries gives them. Reflect.ownKeys
// asks the object for its names once, without the look at each one that
// Object.keys makes (several times as costly on a large read-only view);
// the state's members are plain parsed objects, all of whose names count.
function recordNames(files) {
  if (Array.isArray(files)) return Object.keys(files);
  const names = Reflect.ownKeys(files);
  // Symbols, which no parsed member has, come last.
  while (names.length > 0 && typeof names[names.length - 1] === 'symbol') names.pop();
  return names;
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

// A map from document ids to paths kept as many small tables without a
// prototype, chosen by the id's last characters: one Map of a million
// entries moves them all each time it grows, and makes a cell of each
// entry for the collector to trace.
const SHARDS = 1024;
function shardOf(id) {
  const n = id.length;
  return n === 0 ? 0 : (id.charCodeAt(n - 1) * 961 + id.charCodeAt(n > 1 ? n - 2 : 0) * 31 + id.charCodeAt(n > 2 ? n - 3 : 0)) % SHARDS;
}
function pathMap() {
  const shards = [];
  for (let i = 0; i < SHARDS; i += 1) shards.push(Object.create(null));
  return {
    // A path, or undefined.
    get: (id) => shards[shardOf(id)][id],
    // Keeps the first path given for an id.
    setFirst(id, path) {
      const shard = shards[shardOf(id)];
      if (shard[id] === undefined) shard[id] = path;
    },
    set(id, path) {
      shards[shardOf(id)][id] = path;
    },
  };
}

// For each document id the first record's path that holds it (records that
// are objects; an object without an id counts as the id '').
function firstPathsIndex(count) {
  const firstPathOfId = pathMap();
  return {
    index: { count, firstPathOfId },
    add(name, record) {
      if (!record || typeof record !== 'object') return;
      firstPathOfId.setFirst(fileDocumentId(record), name);
    },
  };
}

// For each id without its blanks the last record's path that holds it.
function lastPathsIndex(count) {
  const lastPathOfTrimmedId = pathMap();
  return {
    index: { count, lastPathOfTrimmedId },
    add(name, record) {
      if (!record || typeof record !== 'object') return;
      const trimmed = fileDocumentId(record).trim();
      if (trimmed) lastPathOfTrimmedId.set(trimmed, name);
    },
  };
}

const KINDS = { ids: idsIndex, firstPaths: firstPathsIndex, lastPaths: lastPathsIndex };
for (const kind of Object.keys(KINDS)) {
  MADE[kind] = new WeakMap();
  MAKING[kind] = new WeakMap();
}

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

// The index of this kind ('ids', 'firstPaths' or 'lastPaths') of `files`, made in slices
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
  for (const kind of Object.keys(KINDS)) {
    const made = MADE[kind].get(files);
    if (made) return made.count;
  }
  return recordNames(files).length;
}
