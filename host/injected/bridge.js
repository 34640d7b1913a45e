// The bridge's page half, added by the host to our top document before the
// page's own script runs; the host fills in the run's values where the
// quoted marks stand (host/injected_scripts.cpp).
//
// Each call posts {cmd, args, bytes}: `args` travels as JSON text so the host
// reads nothing but the name on its event loop. A rejection carries the
// command's error text itself, not an Error wrapper.
//
// A command may answer {revision, text}, or for a large text {revision,
// memory} or {revision, url}. With `memory`, the host has put the text in
// shared memory, and the module of our web process hands it to the receiver
// this bridge registered (its hook is on the window before any page script
// runs, and taken off by this script at once) under that token. With `url`
// (no module, or no shared memory to be had) the value is read from that
// one-time address on the page's own origin. It is kept, frozen (a
// member parsed in pieces as a read-only view), for the command and its
// arguments, and the next such call names the revision
// (`known`). While that revision is current the host answers {revision}
// alone and the call resolves to the kept value, unparsed: a large state
// polled every few seconds crosses the bridge once per change. Frozen, the
// shared value cannot be altered by one caller under another.
//
// Every message carries the run's key, held in this closure alone (no
// function handed out contains it); the host refuses a message without it.
// Reading or writing the clipboard holds a grant of the host's around the
// call, since the engine does not say which frame reaches the clipboard.
(() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'velorin:' || window.__VELORIN_HOST__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velorin;
  if (!channel) return;
  const key = '@BRIDGE_KEY@';
  const automation = '@AUTOMATION@' === 'true';
  // The benchmarks' marks (bench/), off unless the host turned them on:
  // the state benchmark's of each shared answer's steps, and the page's own
  // through `bench.mark` on the host object.
  const benchPhases = '@BENCH_PHASES@' === 'true';
  const benchMarks = '@BENCH_MARKS@' === 'true';
  // A message is an object without a prototype whose members are defined,
  // never assigned, so no setter or getter a page script puts on
  // Object.prototype sees one, the key least of all; every function on the
  // way is taken here, before the page's own script runs.
  const postRaw = channel.postMessage.bind(channel);
  const create = Object.create;
  const define = Object.defineProperty;
  const ownNames = Object.keys;
  const hasOwn = Object.hasOwn;
  function member(target, name, value) {
    const descriptor = create(null);
    descriptor.value = value;
    descriptor.enumerable = true;
    define(target, name, descriptor);
  }
  function post(fields) {
    const message = create(null);
    const names = ownNames(fields);
    for (let i = 0; i < names.length; i += 1) member(message, names[i], fields[names[i]]);
    member(message, 'key', key);
    return postRaw(message);
  }
  // A call crosses as one text, which the engine carries faster than an
  // object of members: the key, the name, its switches, the revision it
  // holds, a line each, then the arguments (host/page_call.h). A name or
  // revision with a line break in it goes as an object.
  const hasLineBreak = RegExp.prototype.test.bind(/\n/);
  const keyLine = key + '\n';
  function postCall(message) {
    const known = message.known === undefined ? '' : String(message.known);
    if (hasLineBreak(message.cmd) || (known !== '' && hasLineBreak(known))) return post(message);
    let flags = '';
    if (message.bytes) flags += 'b';
    if (message.bytesRoad) flags += 'r';
    if (message.memory) flags += 'm';
    if (message.fresh) flags += 'f';
    return postRaw(keyLine + message.cmd + '\n' + flags + '\n' + known + '\n' + message.args);
  }
  // A member of the engine's answer itself, never one inherited.
  const own = (object, name) => (hasOwn(object, name) ? object[name] : undefined);
  const assign = Object.assign;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  // The steps of one call in the host's clock (milliseconds since the
  // epoch), one console line at its end (bench/state/phases.js); each mark
  // is a no-op without the switch. They carry no key.
  const clock = () => performance.timeOrigin + performance.now();
  const noMarks = Object.freeze({ at() {}, set() {}, most() {}, write() {} });
  function stepMarks(fields) {
    if (!benchPhases) return noMarks;
    // No prototype: a setter the page put on Object.prototype sees none of them.
    const marks = assign(create(null), fields);
    return {
      at(name) {
        marks[name] = clock();
      },
      set(name, value) {
        marks[name] = value;
      },
      most(name, value) {
        if (!(marks[name] >= value)) marks[name] = value;
      },
      write(more) {
        console.info('[bench] page ' + stringify(assign(marks, more)));
      },
    };
  }
  // When each text in shared memory arrived, by token.
  const arrivedAt = benchPhases ? new Map() : null;
  const noteArrival = (token) => {
    if (arrivedAt !== null) arrivedAt.set(token, clock());
  };
  const takeArrival = (token) => {
    if (arrivedAt === null) return undefined;
    const when = arrivedAt.get(token);
    arrivedAt.delete(token);
    return when;
  };
  const load = window.fetch.bind(window);
  const bodyJson = Response.prototype.json;
  const bodyText = Response.prototype.text;

  // Large answers straight from the host's shared memory, by token: each
  // arrives once, just before the reply that names it.
  const arrived = new Map();  // token -> text not yet asked for
  const waiting = new Map();  // token -> the resolver of the call asking
  const receiverHook = window['@ANSWER_HOOK@'];
  const takesMemory = typeof receiverHook === 'function';
  if (takesMemory) {
    delete window['@ANSWER_HOOK@'];
    receiverHook((token, text, cmd, revision, depths) => {
      if (token === '') {
        takeAhead(cmd, revision, depths, text);
        return;
      }
      noteArrival(token);
      const resolve = waiting.get(token);
      if (resolve !== undefined) {
        waiting.delete(token);
        resolve(text);
      } else {
        arrived.set(token, text);  // the reply naming it follows
      }
    });
  }
  function takeAnswer(token) {
    const text = arrived.get(token);
    if (text !== undefined) {
      arrived.delete(token);
      return text;
    }
    return new Promise((resolve) => waiting.set(token, resolve));
  }

  // A freshly parsed value: plain objects and arrays, none shared. Only the
  // containers are visited, their values taken in one call each: walking
  // every member with for...in cost three times as long on a large state.
  const freeze = Object.freeze;
  const valuesOf = Object.values;
  const keysOf = Object.keys;
  function deepFreeze(value) {
    if (value === null || typeof value !== 'object') return value;
    const stack = [value];
    while (stack.length > 0) {
      const values = valuesOf(freeze(stack.pop()));
      for (let i = 0; i < values.length; i += 1) {
        const item = values[i];
        if (item !== null && typeof item === 'object') stack.push(item);
      }
    }
    return value;
  }

  // The same, told by the host how deeply each member of a top-level object
  // nests: the records of a member of depth 2 are frozen without a look at
  // their values, which costs as much as the freeze itself.
  function freezeByDepths(value, depthsText) {
    let depths = null;
    try {
      depths = typeof depthsText === 'string' ? parse(depthsText) : null;
    } catch (_) {
      /* frozen the long way */
    }
    if (depths === null || typeof depths !== 'object' || value === null || typeof value !== 'object' ||
        Array.isArray(value)) {
      return deepFreeze(value);
    }
    return freezeMembers(value, depths, null);
  }

  // A member's depth in the host's description: a number, or for a member
  // cut into pieces {depth, cuts}.
  function depthOf(depths, name) {
    const entry = hasOwn(depths, name) ? depths[name] : undefined;
    if (typeof entry === 'number') return entry;
    return entry !== null && typeof entry === 'object' && typeof entry.depth === 'number' ? entry.depth : -1;
  }
  // The records of a container whose values nest `depth` deep; answers
  // how many it has.
  function freezeRecords(member, depth) {
    const items = valuesOf(member);
    for (let i = 0; i < items.length; i += 1) {
      const item = items[i];
      if (item === null || typeof item !== 'object') continue;
      if (depth === 2) freeze(item);
      else deepFreeze(item);
    }
    return items.length;
  }
  // Every member of a parsed object but those in `done`, then the object.
  function freezeMembers(value, depths, done) {
    const names = keysOf(value);
    for (let n = 0; n < names.length; n += 1) {
      if (done !== null && done.has(names[n])) continue;
      const member = value[names[n]];
      if (member === null || typeof member !== 'object') continue;
      const depth = depthOf(depths, names[n]);
      if (depth === 2) {
        freezeRecords(member, 2);
        freeze(member);
      } else if (depth === 1) {
        freeze(member);
      } else {
        deepFreeze(member);
      }
    }
    return freeze(value);
  }

  // A very large member, once its pieces are parsed and joined: the object
  // they make, read through a view that refuses every change as a frozen
  // object does. Object.freeze of a million members is one call of the
  // engine's that holds the page's thread for well over 100 ms
  // (preventExtensions alone costs as much); the view costs nothing to
  // make. It has no read traps, so a member, `in`, the keys, the values,
  // for...in, spread and JSON.stringify go straight to the object inside,
  // which nothing else holds; its records were frozen piece by piece. Its
  // reads of every member cost more than a plain object's (Object.values
  // about ten times as much), so a member small enough to freeze within a
  // slice is frozen instead (FREEZE_WHOLE_UP_TO). The view answers
  // Object.isFrozen with false until a caller freezes it: that (or any
  // defineProperty) freezes the object inside once, and from then on the
  // engine's own rules for a frozen object answer.
  const Guard = Proxy;
  const reflectSet = Reflect.set;
  const reflectDefine = Reflect.defineProperty;
  const isExtensible = Object.isExtensible;
  const prototypeOf = Object.getPrototypeOf;
  function readOnlyView(target) {
    const frozenTarget = () => (isExtensible(target) ? freeze(target) : target);
    // No prototype: a trap the page puts on Object.prototype is not one.
    const handler = create(null);
    // Writing a member of the view is refused; an object inheriting from
    // the view gets a new member of its own, as from a frozen prototype.
    handler.set = (t, name, value, receiver) => receiver !== view && !hasOwn(t, name) &&
      reflectSet(t, name, value, receiver);
    handler.defineProperty = (t, name, descriptor) => reflectDefine(frozenTarget(), name, descriptor);
    // Deleting a member it does not have succeeds, as on a frozen object.
    handler.deleteProperty = (t, name) => !hasOwn(t, name);
    handler.setPrototypeOf = (t, proto) => proto === prototypeOf(t);
    handler.preventExtensions = () => {
      frozenTarget();
      return true;
    };
    const view = new Guard(target, handler);
    return view;
  }

  // A large answer whose big members the host cut between their records
  // (`cuts` in its depths, as positions in the text) is parsed a piece at
  // a time, each piece by the engine's own parse, and the page's thread is
  // given back after every SLICE_MS of it, so the page draws and answers
  // meanwhile however large the state; while a call waits for the value,
  // after every SLICE_WAITING_MS. The value is the one the whole text
  // parses to, frozen as freezeByDepths freezes it, but for a cut member
  // too large to freeze in a slice: that one is a read-only view
  // (readOnlyView) over frozen records.
  const SLICE_MS = 12;
  const SLICE_WAITING_MS = 24;
  // The engine's table of an object's members doubles each time their count
  // passes a power of two, and moves every member then: at half a million
  // members that one step takes 40 to 70 ms. A piece that takes the joined
  // member past one (from this size on) is joined in a slice of its own.
  const TABLE_STEP_FROM = 65536;
  // Object.freeze takes about 0.3 µs a member, in one call: a joined member
  // of up to this many is frozen in a slice of its own, a larger one given
  // as a read-only view.
  const FREEZE_WHOLE_UP_TO = 150000;
  const sliceClock = performance.now.bind(performance);
  const turns = [];
  const turnChannel = new MessageChannel();
  turnChannel.port1.onmessage = () => {
    const next = turns.shift();
    if (next !== undefined) next();
  };
  const postTurn = turnChannel.port2.postMessage.bind(turnChannel.port2);
  // The rest of this task is left to the page's own work; resolves in a
  // task of its own, without a timer's clamping.
  const giveBack = () => new Promise((resolve) => {
    turns.push(resolve);
    postTurn(0);
  });
  const sliceOf = String.prototype.slice;
  const indexOf = String.prototype.indexOf;
  const cutMembers = (depths) => {
    if (depths === null || typeof depths !== 'object' || Array.isArray(depths)) return [];
    const cut = [];
    const names = keysOf(depths);
    for (let n = 0; n < names.length; n += 1) {
      const entry = depths[names[n]];
      const cuts = entry !== null && typeof entry === 'object' ? entry.cuts : undefined;
      if (Array.isArray(cuts) && cuts.length >= 2) cut.push({ name: names[n], depth: depthOf(depths, names[n]), cuts: cuts });
    }
    return cut.sort((a, b) => a.cuts[0] - b.cuts[0]);
  };
  // Adds a piece's members to the member made so far, in their order.
  function mergeInto(target, piece) {
    if (!hasOwn(piece, '__proto__')) return assign(target, piece);
    const names = keysOf(piece);
    for (let i = 0; i < names.length; i += 1) member(target, names[i], piece[names[i]]);
    return target;
  }
  // A text from shared memory is a string, or for a large one an array of
  // strings, its pieces in order (made one at a time, so that no one task of
  // the page makes a string of it all); positions count across them.
  const isText = (text) => typeof text === 'string' || (Array.isArray(text) && text.every((p) => typeof p === 'string'));
  const wholeText = (text) => (typeof text === 'string' ? text : text.join(''));
  function rangeOf(text) {
    const pieces = typeof text === 'string' ? [text] : text;
    const starts = [];
    let total = 0;
    for (let i = 0; i < pieces.length; i += 1) {
      starts.push(total);
      total += pieces[i].length;
    }
    // The text from `from` to `to`, joined across pieces where it must be.
    const range = (from, to) => {
      let lo = 0;
      let hi = pieces.length - 1;
      while (lo < hi) {
        const mid = (lo + hi + 1) >> 1;
        if (starts[mid] <= from) lo = mid;
        else hi = mid - 1;
      }
      let out = '';
      for (let k = lo; from < to && k < pieces.length; k += 1) {
        const end = Math.min(to, starts[k] + pieces[k].length);
        if (end > from) out += sliceOf.call(pieces[k], from - starts[k], end - starts[k]);
        from = end;
      }
      return out;
    };
    // The first place of `needle` at or after `from`, across pieces, or -1.
    const place = (needle, from) => {
      for (let k = 0; k < pieces.length; k += 1) {
        const end = starts[k] + pieces[k].length;
        if (end <= from) continue;
        const at = indexOf.call(pieces[k], needle, Math.max(0, from - starts[k]));
        if (at >= 0) return starts[k] + at;
        // Across the seam to the next piece.
        const seam = k + 1 < pieces.length ? range(end - needle.length + 1, end + needle.length - 1) : '';
        const across = indexOf.call(seam, needle);
        if (across >= 0) return end - needle.length + 1 + across;
      }
      return -1;
    };
    return { range, place, total };
  }
  async function parseInSlices(text, depths, cut, marks, pacing) {
    const { range, total } = rangeOf(text);
    let started = sliceClock();
    const pace = async (fresh = false) => {
      const took = sliceClock() - started;
      if (took < (fresh ? 1 : pacing.waiting ? SLICE_WAITING_MS : SLICE_MS)) return;
      marks.most('longestSlice', took);
      const away = sliceClock();
      await giveBack();
      started = sliceClock();
      marks.most('longestTurn', started - away);
      // The benchmark matches each turn to the engine's collections.
      if (benchPhases) console.info('[bench] turn ' + (started - away).toFixed(1) + ' ' + took.toFixed(1));
    };
    // The value with each cut member an empty object in its place.
    let rest = '';
    let from = 0;
    for (const { cuts } of cut) {
      rest += range(from, cuts[0]) + '{}';
      from = cuts[cuts.length - 1] + 1;
    }
    const value = parse(rest + range(from, total));
    const done = new Set();
    for (const { name, depth, cuts } of cut) {
      let made = null;
      let count = 0;
      for (let i = 0; i + 1 < cuts.length; i += 1) {
        await pace();
        const piece = parse('{' + range(cuts[i] + 1, cuts[i + 1]) + '}');
        const more = freezeRecords(piece, depth);
        const step = made !== null && count + more >= TABLE_STEP_FROM && Math.clz32(count + more) < Math.clz32(count);
        if (step) await pace(true);
        const joining = sliceClock();
        made = made === null ? piece : mergeInto(made, piece);
        if (step) marks.most('tableStep', sliceClock() - joining);
        count += more;
      }
      await pace(count >= TABLE_STEP_FROM);
      const freezing = sliceClock();
      const whole = made === null ? {} : made;
      member(value, name, count <= FREEZE_WHOLE_UP_TO ? freeze(whole) : readOnlyView(whole));
      marks.most('largestFreeze', sliceClock() - freezing);
      done.add(name);
    }
    freezeMembers(value, depths, done);
    marks.most('longestSlice', sliceClock() - started);
    return value;
  }
  // The frozen value of an answer's text; `pacing.waiting` says whether a
  // call waits for it, and may change on the way.
  const callWaits = freeze({ waiting: true });
  async function decode(text, depthsText, marks = noMarks, pacing = callWaits) {
    let depths = null;
    try {
      depths = typeof depthsText === 'string' && depthsText !== '' ? parse(depthsText) : null;
    } catch (_) {
      /* frozen the long way */
    }
    const cut = cutMembers(depths);
    if (cut.length > 0) {
      try {
        return await parseInSlices(text, depths, cut, marks, pacing);
      } catch (_) {
        /* not where the host said: the whole text at once, below */
      }
    }
    return freezeByDepths(parse(wholeText(text)), depthsText);
  }
  const hasCuts = (depthsText) => typeof depthsText === 'string' && depthsText.includes('"cuts"');

  // A large plain answer that is an object whose first member is an array
  // of objects (a folder's listing: `{"items":[{...},{...}],...}`) is
  // parsed a slice of elements at a time, the page's thread given back
  // between slices. A slice ends where one element's `}` meets the next's
  // `,{"`; such a place inside a string leaves its slice with an unended
  // string, which does not parse, and then the whole text is parsed at
  // once: the value is always the one the whole text parses to.
  const ELEMENTS_SLICE_CHARS = 131072;
  const elementsHead = RegExp.prototype.exec.bind(/^\{"([^"\\]+)":\[\{/);
  const isArray = Array.isArray;
  // `early`, when given, is handed the first slice's elements (an array of
  // its own) as soon as they are parsed, and the thread given back after it;
  // the value's array holds the same elements first. Any failure of it is
  // the caller's, never the parse's.
  async function parseElements(text, early) {
    const { range, place, total } = rangeOf(text);
    const head = total > ELEMENTS_SLICE_CHARS ? elementsHead(range(0, 256)) : null;
    if (head === null) return parse(wholeText(text));
    const name = head[1];
    const items = [];
    let started = sliceClock();
    let from = head[0].length - 1;  // the first element's '{'
    for (;;) {
      const cut = place('},{"', from + ELEMENTS_SLICE_CHARS);
      if (cut < 0) break;
      const slice = parse('[' + range(from, cut + 1) + ']');
      for (let i = 0; i < slice.length; i += 1) items.push(slice[i]);
      from = cut + 2;
      if (typeof early === 'function') {
        const first = early;
        early = null;
        try {
          first(slice);
        } catch (e) {
          console.error(e);
        }
        await giveBack();
        started = sliceClock();
      } else if (sliceClock() - started >= SLICE_MS) {
        await giveBack();
        started = sliceClock();
      }
    }
    // The rest: the last elements, the array's end and the other members.
    const value = parse(sliceOf.call(head[0], 0, -1) + range(from, total));
    if (value === null || typeof value !== 'object' || !hasOwn(value, name) || !isArray(value[name])) {
      return parse(wholeText(text));
    }
    const last = value[name];
    for (let i = 0; i < last.length; i += 1) items.push(last[i]);
    member(value, name, items);
    return value;
  }
  async function parsePlain(text, early) {
    try {
      return await parseElements(text, early);
    } catch (_) {
      return parse(wholeText(text));
    }
  }

  const kept = new Map();  // cmd -> { args, revision, value }
  // revision -> the value on its way to one of this page's calls
  const receiving = new Map();

  // A large answer the host made before any call asked (the state read
  // again as its file changed), for a command this page holds an answer of:
  // parsed and frozen once the page is idle, or at once when a call wants
  // it, and kept in place of the older one. A call meanwhile is told it is
  // on its way (`pending`) and joins it. Only the page's own reads make the
  // host send the next one.
  const hurry = new Map();  // revision -> starts its parse now, or hastens it
  const later = window.setTimeout.bind(window);
  const idle = typeof window.requestIdleCallback === 'function'
    ? window.requestIdleCallback.bind(window) : (run) => later(run, 0);
  function takeAhead(cmd, revision, depths, text) {
    const held = kept.get(cmd);
    if (!isText(text) || typeof revision !== 'string' || held === undefined || held.args !== '{}' ||
        held.revision === revision || receiving.has(revision)) {
      return;
    }
    let settle;
    const value = new Promise((resolve) => {
      settle = resolve;
    });
    let pending = text;
    const marks = stepMarks({ cmd: cmd, ahead: true });
    marks.at('arrived');
    // Given back to the page more often until a call waits for it.
    const pacing = { waiting: false };
    const run = async () => {
      if (pending === null) return;
      const source = pending;
      pending = null;
      marks.at('called');
      try {
        const made = await decode(source, depths, marks, pacing);
        marks.at('parsed');
        marks.at('frozen');
        marks.write();
        // Unless a call has kept a newer one meanwhile.
        if (kept.get(cmd) === held) kept.set(cmd, { args: held.args, revision: revision, value: made });
        settle(made);
      } catch (_) {
        settle(call(cmd, {}, true));  // asked for afresh
      } finally {
        hurry.delete(revision);
        if (receiving.get(revision) === value) receiving.delete(revision);
      }
    };
    receiving.set(revision, value);
    hurry.set(revision, () => {
      pacing.waiting = true;
      run();
    });
    idle(run, { timeout: 1000 });
  }

  // The engine parses the body as it stands: no script string of it is kept.
  // One cut into pieces is taken as text, then parsed as decode does.
  async function readAnswer(url, marks, depthsText) {
    try {
      const response = await load(url);
      marks.at('fetched');
      if (!response.ok) throw new Error('status ' + response.status);
      if (hasCuts(depthsText)) return await decode(await bodyText.call(response), depthsText, marks);
      return await bodyJson.call(response);
    } catch (e) {
      throw 'the host\'s answer could not be read: ' + ((e instanceof Error) ? e.message : String(e));
    }
  }

  function invoke(cmd, args) {
    return call(cmd, args, false);
  }

  // invoke, with `early` handed the first elements of a large listing's
  // array as soon as they are parsed, ahead of the whole answer (never for
  // an answer read whole at once).
  function invokeEarly(cmd, args, early) {
    return call(cmd, args, false, typeof early === 'function' ? early : null);
  }

  // A call's answer: with `fresh`, the text even if another call of this
  // page is receiving the same revision (the host then says `pending`).
  async function call(cmd, args, fresh, early = null) {
    const name = String(cmd);
    // Without the benchmarks' switch a call makes no marks of its own.
    const marks = benchPhases ? stepMarks({ cmd: name }) : noMarks;
    marks.at('called');
    const bytes = args instanceof ArrayBuffer || ArrayBuffer.isView(args);
    const message = create(null);
    message.cmd = name;
    message.args = bytes || args === undefined ? '{}' : stringify(args);
    message.bytes = bytes;
    if (takesMemory) message.memory = true;
    if (fresh) message.fresh = true;
    const held = kept.get(message.cmd);
    const holds = held !== undefined && !bytes && held.args === message.args;
    if (holds) message.known = held.revision;
    let answer;
    try {
      answer = await postCall(message);
    } catch (e) {
      throw (e instanceof Error) ? e.message : e;
    }
    if (typeof answer === 'string') return parse(answer);
    if (answer === null || typeof answer !== 'object') return null;
    // A large answer whose text came apart in shared memory: neither kept
    // nor frozen, as a text answer.
    if (own(answer, 'revision') === undefined && typeof own(answer, 'memory') === 'string') {
      const token = own(answer, 'memory');
      const text = await takeAnswer(token);
      takeArrival(token);
      if (!isText(text)) throw 'the host\'s answer could not be read from shared memory';
      return parsePlain(text, early);
    }
    // The engine's answer, read by its own members only.
    const reply = create(null);
    for (const name of ['revision', 'memory', 'url', 'text', 'pending', 'depths']) reply[name] = own(answer, name);
    if (typeof reply.revision !== 'string') return null;
    marks.at('replied');
    const carries = typeof reply.memory === 'string' || typeof reply.url === 'string' ||
      typeof reply.text === 'string';
    if (!carries) {
      const now = kept.get(message.cmd);
      if (now !== undefined && now.args === message.args && now.revision === reply.revision) {
        marks.write({ kept: true });
        return now.value;
      }
      const coming = reply.pending === true ? receiving.get(reply.revision) : undefined;
      if (coming !== undefined) {
        const now = hurry.get(reply.revision);
        if (now !== undefined) now();
        marks.write({ joined: true });
        return coming;
      }
      // On its way to a call whose reading failed: asked for afresh.
      if (reply.pending === true && !fresh && !bytes) return call(cmd, args, true);
      throw 'the host answered a revision this page does not hold';
    }
    const value = receive(reply, message, marks);
    receiving.set(reply.revision, value);
    try {
      return await value;
    } finally {
      if (receiving.get(reply.revision) === value) receiving.delete(reply.revision);
    }
  }

  // The value of an answer that carries its text, frozen and kept.
  async function receive(answer, message, marks) {
    let value;
    if (typeof answer.memory === 'string') {
      let text = takeAnswer(answer.memory);
      if (!isText(text)) text = await text;
      marks.set('text', takeArrival(answer.memory));
      if (!isText(text)) throw 'the host\'s answer could not be read from shared memory';
      value = await decode(text, answer.depths, marks);
    } else if (typeof answer.url === 'string') {
      value = await readAnswer(answer.url, marks, answer.depths);
      if (!hasCuts(answer.depths)) freezeByDepths(value, answer.depths);
    } else {
      value = await decode(answer.text, answer.depths, marks);
    }
    marks.at('parsed');
    marks.at('frozen');
    marks.write({ by: typeof answer.memory === 'string' ? 'memory' : typeof answer.url === 'string' ? 'address' : 'reply' });
    if (!message.bytes) kept.set(message.cmd, { args: message.args, revision: answer.revision, value: value });
    return value;
  }

  // A call whose answer's bulk (a preview's image or text) the host hands
  // over as bytes at a one-time address, named `url` in the answer, for the
  // commands that have such a form; any other answers as invoke does.
  async function invokeBytes(cmd, args) {
    const message = create(null);
    message.cmd = String(cmd);
    message.args = args === undefined ? '{}' : stringify(args);
    message.bytes = false;
    message.bytesRoad = true;
    let answer;
    try {
      answer = await postCall(message);
    } catch (e) {
      throw (e instanceof Error) ? e.message : e;
    }
    if (typeof answer === 'string') return parse(answer);
    return call(cmd, args, false);
  }

  const listeners = new Map();
  let nextListenerId = 1;

  function deliver(event, payloadText) {
    const payload = parse(payloadText);
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event: event, id: id, payload: payload });
      } catch (e) {
        console.error(e);
      }
    }
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw 'listen: the handler must be a function';
    const name = String(event);
    const id = nextListenerId++;
    // Registered before the host hears of it, so held events find it.
    listeners.set(id, { event: name, handler: handler });
    try {
      await invoke('plugin:event|listen', { event: name, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return async () => {
      if (listeners.delete(id)) await invoke('plugin:event|unlisten', { event: name, eventId: id });
    };
  }

  const clipboard = window.Clipboard && window.Clipboard.prototype;
  const grant = (cmd) => post({ cmd: cmd, args: '{}', bytes: false }).catch(() => {
    /* without the grant the engine refuses the call */
  });
  for (const name of ['readText', 'read', 'writeText', 'write']) {
    const original = clipboard && clipboard[name];
    if (typeof original !== 'function') continue;
    Object.defineProperty(clipboard, name, {
      configurable: true,
      writable: true,
      value: async function (...rest) {
        await grant('grant_clipboard');
        try {
          return await original.apply(this, rest);
        } finally {
          grant('end_clipboard_grant');
        }
      },
    });
  }

  // Tests drive the bridge's answers raw; only under automation, which owns
  // the page anyway.
  if (automation) Object.defineProperty(window, '__VELORIN_AUTOMATION_POST__', { value: (m) => post(m) });

  Object.defineProperty(window, '__VELORIN_DELIVER__', { value: deliver });
  const host = {};
  Object.defineProperty(host, 'core', { value: Object.freeze({ invoke: invoke, invokeBytes: invokeBytes, invokeEarly: invokeEarly }), enumerable: true });
  Object.defineProperty(host, 'event', { value: Object.freeze({ listen: listen }), enumerable: true });
  if (benchMarks) {
    const mark = (what) => console.info('[bench] ' + String(what));
    Object.defineProperty(host, 'bench', { value: Object.freeze({ mark: mark }), enumerable: true });
  }
  Object.defineProperty(window, '__VELORIN_HOST__', { value: host, enumerable: true });
})();
