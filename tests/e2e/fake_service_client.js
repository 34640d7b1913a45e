'use strict';
// Starts the fake document service (the `fake-service` executable built
// from tests/fake_service) for an end-to-end test and drives its control
// port: canned and scripted answers, redirects, cut, slow and held bodies,
// the model document the routes answer from, and the request log.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { buildDir } = require('./webdriver');

const START_TIMEOUT_MS = 15000;

function fakeServicePath() {
  return path.join(buildDir(), 'tests', 'fake_service', 'fake-service');
}

function waitForLine(child) {
  return new Promise((resolve, reject) => {
    let out = '';
    let err = '';
    const timer = setTimeout(() => reject(new Error(`fake-service did not start: ${err}`)), START_TIMEOUT_MS);
    child.stderr.on('data', (c) => { err += c; });
    child.stdout.on('data', (c) => {
      out += c;
      const nl = out.indexOf('\n');
      if (nl < 0) return;
      clearTimeout(timer);
      try {
        resolve(JSON.parse(out.slice(0, nl)));
      } catch (e) {
        reject(new Error(`fake-service printed ${out.slice(0, nl)}: ${e.message}`));
      }
    });
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`fake-service exited (${code}): ${err}`));
    });
  });
}

// An answer as the control port takes it: the body is sent as given when a
// string, as JSON otherwise.
function answerOf(status, body, { method, headers, contentType } = {}) {
  const a = { status, body: body === undefined ? '' : body };
  if (method) a.method = method;
  if (headers) a.headers = headers;
  if (contentType) a.content_type = contentType;
  return a;
}

class FakeService {
  constructor(child, ready) {
    this.child = child;
    this.base = ready.base;
    this.port = ready.port;
    this.controlBase = ready.control;
    this.caFile = ready.ca_file;
  }

  // { tls: true } serves HTTPS with a CA made at start (caFile).
  static async start({ tls = true } = {}) {
    const binary = fakeServicePath();
    if (!fs.existsSync(binary)) throw new Error(`fake service not built: ${binary}`);
    const child = spawn(binary, tls ? ['--tls'] : [], { stdio: ['pipe', 'pipe', 'pipe'] });
    const ready = await waitForLine(child);
    return new FakeService(child, ready);
  }

  async stop() {
    const { child } = this;
    if (child.exitCode !== null || child.signalCode !== null) return;
    const exited = new Promise((r) => child.once('exit', r));
    child.stdin.end();
    const timeout = (ms) => new Promise((r) => setTimeout(() => r(false), ms));
    if (await Promise.race([exited.then(() => true), timeout(3000)])) return;
    child.kill('SIGTERM');
    if (await Promise.race([exited.then(() => true), timeout(2000)])) return;
    child.kill('SIGKILL');
  }

  async control(route, body, method = 'POST') {
    const res = await fetch(this.controlBase + route, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(10000),
    });
    const value = await res.json();
    if (!res.ok) throw new Error(`fake-service ${route}: ${value.error || res.status}`);
    return value;
  }

  answer(path, status, body, options = {}) {
    return this.control('/answer', { path, ...answerOf(status, body, options) });
  }

  // One answer for every path without one of its own (a captive portal);
  // null ends it.
  answerEvery(status, body, options = {}) {
    if (status === null) return this.control('/answer_every', { off: true });
    return this.control('/answer_every', answerOf(status, body, options));
  }

  // Answers used one per request; `answers` are [status, body, options?].
  script(method, path, answers) {
    return this.control('/script', { method, path, answers: answers.map((a) => answerOf(...a)) });
  }

  redirect(path, status, location) { return this.control('/redirect', { path, status, location }); }
  cutBody(path) { return this.control('/cut_body', { path }); }
  delay(path, ms) { return this.control('/delay', { path, ms }); }
  holdBody(path) { return this.control('/hold_body', { path }); }
  releaseBody(path) { return this.control('/release_body', { path }); }
  // Silent: requests are taken in and never answered (a hung service).
  // Ending it answers the held requests, or with answerHeld false leaves
  // them unanswered until the program gives up on them.
  silent(on, { answerHeld = true } = {}) { return this.control('/silent', { on, answer_held: answerHeld }); }
  clearSwitches() { return this.control('/clear_switches', {}); }
  clearLog() { return this.control('/clear_log', {}); }
  reset() { return this.control('/reset', {}); }

  // Merges `patch` into the model (JSON merge patch) and answers the model.
  model(patch) { return patch === undefined ? this.control('/model', undefined, 'GET') : this.control('/model', patch); }

  // Switches and log emptied; the model stays.
  async clear() {
    await this.clearSwitches();
    await this.clearLog();
  }

  // The logged requests ({method, path, target, query, params, headers,
  // body}; header names lower case), optionally only those whose raw path
  // is `pathPattern` or matches it.
  async requests(pathPattern) {
    const log = await this.control('/log', undefined, 'GET');
    if (!pathPattern) return log;
    return log.filter((r) => (pathPattern instanceof RegExp ? pathPattern.test(r.path) : r.path === pathPattern));
  }
}

module.exports = { FakeService, fakeServicePath };
