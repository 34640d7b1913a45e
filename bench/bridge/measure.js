'use strict';
// The measures of the bridge and preview benchmark, run alike in our window
// and in the bare one, each with its own calls (a "side"): round trips a
// second of a trivial call and of a call answering about 1 MB of JSON, and
// the time to show a 1 MB text and a 20 MB image until the frame after
// they are laid out, with the trivial call made every 10 ms meanwhile (the
// longest time between two of its answers: how long the window left a
// command unanswered).
(() => {
  const ROUNDS = 3;
  const CALLS = 300;
  const BIG_CALLS = 20;
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const median = (list) => {
    const s = [...list].sort((a, b) => a - b);
    const mid = Math.floor(s.length / 2);
    return s.length % 2 ? s[mid] : (s[mid - 1] + s[mid]) / 2;
  };
  async function rate(call, count) {
    const start = performance.now();
    for (let i = 0; i < count; i++) await call();
    return (count * 1000) / (performance.now() - start);
  }
  async function timed(side, show) {
    let going = true;
    let longest = 0;
    // The longest time between two answers of a call made every 10 ms:
    // how long the window (its page's thread or its host) left one waiting.
    const sampler = (async () => {
      let last = performance.now();
      while (going) {
        await side.trivial();
        const now = performance.now();
        longest = Math.max(longest, now - last);
        last = now;
        await pause(10);
      }
    })();
    const start = performance.now();
    await show();
    const took = performance.now() - start;
    going = false;
    await sampler;
    side.clear();
    await frame();
    return { took, longest };
  }
  // `parts`: which of the three measures to take (all of them by default).
  window.benchMeasure = async (side, rounds = ROUNDS, parts = ['rates', 'text', 'image']) => {
    const out = { trivial: [], big: [], text: [], textLongest: [], image: [], imageLongest: [] };
    for (let i = 0; i < 20; i++) await side.trivial();
    await side.big();
    for (let round = 0; round < rounds; round++) {
      if (parts.includes('rates')) {
        out.trivial.push(await rate(side.trivial, CALLS));
        out.big.push(await rate(side.big, BIG_CALLS));
      }
      if (parts.includes('text')) {
        const text = await timed(side, side.showText);
        out.text.push(text.took);
        out.textLongest.push(text.longest);
      }
      if (parts.includes('image')) {
        const image = await timed(side, side.showImage);
        out.image.push(image.took);
        out.imageLongest.push(image.longest);
      }
    }
    const medians = {};
    for (const [name, list] of Object.entries(out)) medians[name] = median(list);
    return { medians, all: out };
  };
  // The bare window's side: its handler answers at once; the files come
  // from its own scheme and are drawn as our preview draws them (a scroll
  // box about as wide, the image fitted to it, the text wrapped).
  window.plainSide = (post) => {
    // The text as wide as our preview draws it, in its font, when our side
    // said (window.benchTextShape); else about as wide.
    const shape = window.benchTextShape || { width: 520, font: 'monospace', size: '12px', lineHeight: 'normal' };
    const slot = document.createElement('div');
    slot.style.cssText = `width: ${shape.width}px; max-height: 600px; overflow-y: auto; padding: 10px;`;
    const style = document.createElement('style');
    style.textContent = 'img { max-width: 100%; height: auto; } ' +
      `pre { margin: 0; font-family: ${shape.font}; font-size: ${shape.size}; line-height: ${shape.lineHeight}; ` +
      'white-space: pre-wrap; overflow-wrap: anywhere; }';
    document.head.append(style);
    document.body.append(slot);
    // A fresh address each time, as ours: nothing comes from the engine's caches.
    let fresh = 0;
    return {
      trivial: async () => JSON.parse(await post('trivial')),
      big: async () => JSON.parse(await post('big')),
      showText: async () => {
        const text = await (await fetch('plain://page/big.txt?' + (fresh += 1), { cache: 'no-store' })).text();
        const pre = document.createElement('pre');
        pre.textContent = text;
        slot.append(pre);
        void pre.offsetHeight;
        await frame();
      },
      showImage: async () => {
        const img = document.createElement('img');
        img.src = 'plain://page/big.png?' + (fresh += 1);
        slot.append(img);
        await img.decode();
        void img.offsetHeight;
        await frame();
      },
      clear: () => slot.replaceChildren(),
    };
  };
})();
