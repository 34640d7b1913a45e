'use strict';
// Driven by run.sh: the real program signed in and left alone (started as a
// user starts it, no WebDriver) with DOCUMENTS tracked documents, the same
// program with one, and a bare window, side by side for MINUTES after a
// minute to settle. Each minute the service's feedback requests of each
// program are counted (and its log emptied); CPU is read from /proc ticks.
const { startProgram, startBare, readTicks, percents } = require('../soak/changing.js');

const MINUTES = Math.max(1, Math.min(60, Number(process.argv[2]) || 5));
const DOCUMENTS = Math.max(1, Number(process.argv[3]) || 100000);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (x) => (Number.isFinite(x) ? x.toFixed(2) : '-');

const feedbackRequests = async (program) => (await program.fake.requests(/^\/documents\/[^/]+\/feedback$/)).length;

async function main() {
  const files = {};
  for (let i = 0; i < DOCUMENTS; i++) files[`/nowhere/n${i}.md`] = { document_id: `d${i}`, size: 1, mtime: 1 };
  const subjects = [];
  try {
    subjects.push(await startBare());
    const many = await startProgram({ hidden: false, changing: false, label: `${DOCUMENTS} documents`, files });
    subjects.push(many);
    const one = await startProgram({ hidden: false, changing: false, label: '1 document' });
    subjects.push(one);
    const programs = [many, one];
    // The first minute: the start and the first ticks.
    await sleep(60000);
    const first = await Promise.all(programs.map(feedbackRequests));
    for (const p of programs) await p.fake.clearLog();
    const before = subjects.map(readTicks);
    const t0 = Date.now();
    const perMinute = programs.map(() => []);
    for (let m = 0; m < MINUTES; m++) {
      await sleep(60000);
      const counts = await Promise.all(programs.map(feedbackRequests));
      for (const p of programs) await p.fake.clearLog();
      counts.forEach((c, i) => perMinute[i].push(c));
    }
    const after = subjects.map(readTicks);
    const took = (Date.now() - t0) / 1000;
    console.log(`feedback poll at rest, ${MINUTES} minute(s) after a minute to settle; CPU in % of one core`);
    programs.forEach((p, i) => {
      console.log(`  ${p.label.padEnd(18)} feedback requests: first minute ${first[i]}, then a minute ${perMinute[i].join(', ')} (most ${Math.max(...perMinute[i])})`);
    });
    const cpu = subjects.map((s, i) => percents(before[i], after[i], took));
    subjects.forEach((s, i) => {
      console.log(`  ${s.label.padEnd(18)} program ${fmt(cpu[i].program).padStart(6)} %  web process ${fmt(cpu[i].web).padStart(6)} %  network process ${fmt(cpu[i].network).padStart(6)} %`);
    });
    const bare = cpu[0];
    console.log(`  ${DOCUMENTS} documents against the bare window: program ${fmt(cpu[1].program / bare.program)}x, web process ${fmt(cpu[1].web / bare.web)}x`);
  } finally {
    for (const s of subjects) await s.stop().catch((e) => console.error(e));
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
