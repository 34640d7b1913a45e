'use strict';
// The measures of the bridge and preview benchmark, run alike in our window
// and in the bare one, each with its own calls (a "side"): round trips a
// second of a trivial call and of a call answering about 1 MB of JSON, and
// the time to show a 1 MB text and a 20 MB image until the frame after
// they are laid out, with the trivial call sampled meanwhile (its longest
// round trip: how long the window left a command unanswered).
(() => {
  const ROUNDS = 5;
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
    const sampler = (async () => {
      while (going) {
        const start = performance.now();
        await side.trivial();
        longest = Math.max(longest, performance.now() - start);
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
  window.benchMeasure = async (side) => {
    const out = { trivial: [], big: [], text: [], textLongest: [], image: [], imageLongest: [] };
    for (let i = 0; i < 20; i++) await side.trivial();
    await side.big();
    for (let round = 0; round < ROUNDS; round++) {
      out.trivial.push(await rate(side.trivial, CALLS));
      out.big.push(await rate(side.big, BIG_CALLS));
      const text = await timed(side, side.showText);
      out.text.push(text.took);
      out.textLongest.push(text.longest);
      const image = await timed(side, side.showImage);
      out.image.push(image.took);
      out.imageLongest.push(image.longest);
    }
    const medians = {};
    for (const [name, list] of Object.entries(out)) medians[name] = median(list);
    return { medians, all: out };
  };
  // The bare window's side: its handler answers at once; the files come
  // from its own scheme.
  window.plainSide = (post) => {
    const slot = document.createElement('div');
    document.body.append(slot);
    return {
      trivial: async () => JSON.parse(await post('trivial')),
      big: async () => JSON.parse(await post('big')),
      showText: async () => {
        const text = await (await fetch('plain://page/big.txt')).text();
        const pre = document.createElement('pre');
        pre.textContent = text;
        slot.append(pre);
        void pre.offsetHeight;
        await frame();
      },
      showImage: async () => {
        const img = document.createElement('img');
        img.src = 'plain://page/big.png';
        slot.append(img);
        await img.decode();
        void img.offsetHeight;
        await frame();
      },
      clear: () => slot.replaceChildren(),
    };
  };
})();
