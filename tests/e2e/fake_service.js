'use strict';
// A stand-in for the document service on 127.0.0.1 over TLS, for the
// end-to-end tests. It serves the few endpoints those tests call from a
// small in-memory model, logs every request as it arrived (raw target
// included, so path encoding can be checked), and can be told to give a
// fixed answer for one path.

const fs = require('node:fs');
const https = require('node:https');

function sendJson(res, status, value) {
  const body = JSON.stringify(value);
  res.writeHead(status, { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body) });
  res.end(body);
}

function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

class FakeService {
  // certs: { certFile, keyFile } from tls.js.
  constructor(certs) {
    this.certs = certs;
    this.users = new Map(); // username -> { password, auth_token, user_id }
    this.token = 'tok-e2e-service';
    this.events = [];
    this.documents = new Map(); // id -> meta
    this.feedback = new Map(); // id -> feedback reply
    this.canned = new Map(); // path -> { status, body, headers }
    this.log = [];
    this.server = null;
    this.port = 0;
  }

  get base() {
    return `https://127.0.0.1:${this.port}`;
  }

  async start() {
    this.server = https.createServer({
      cert: fs.readFileSync(this.certs.certFile),
      key: fs.readFileSync(this.certs.keyFile),
    }, (req, res) => this.receive(req, res));
    await new Promise((resolve, reject) => {
      this.server.once('error', reject);
      this.server.listen(0, '127.0.0.1', resolve);
    });
    this.port = this.server.address().port;
    return this;
  }

  async stop() {
    if (!this.server) return;
    this.server.closeAllConnections();
    await new Promise((resolve) => this.server.close(resolve));
    this.server = null;
  }

  addUser(username, password, authToken, userId) {
    this.users.set(username, { password, auth_token: authToken, user_id: userId });
  }

  answer(path, status, body, headers = {}) {
    this.canned.set(path, { status, body, headers });
  }

  clear() {
    this.canned.clear();
    this.log = [];
  }

  // Logged requests, optionally only those whose decoded path matches.
  requests(pathPattern) {
    if (!pathPattern) return [...this.log];
    return this.log.filter((r) => (pathPattern instanceof RegExp ? pathPattern.test(r.path) : r.path === pathPattern));
  }

  receive(req, res) {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const target = req.url;
      const q = target.indexOf('?');
      const rawPath = q < 0 ? target : target.slice(0, q);
      const query = q < 0 ? '' : target.slice(q + 1);
      const entry = {
        method: req.method,
        target,
        rawPath,
        path: rawPath,
        query,
        params: [...new URLSearchParams(query)],
        headers: req.headers,
        body: Buffer.concat(chunks).toString('utf8'),
      };
      try {
        entry.path = decodeURIComponent(rawPath);
      } catch {
        // keep the raw path
      }
      this.log.push(entry);
      const canned = this.canned.get(entry.path);
      if (canned) {
        const body = typeof canned.body === 'string' ? canned.body : JSON.stringify(canned.body);
        res.writeHead(canned.status, { 'content-type': 'application/json', ...canned.headers });
        res.end(body);
        return;
      }
      this.route(entry, res);
    });
  }

  authorised(entry, res) {
    if (entry.headers['auth-token'] === this.token) return true;
    sendJson(res, 401, { detail: 'Not authenticated' });
    return false;
  }

  route(entry, res) {
    const { method, rawPath } = entry;
    if (method === 'POST' && rawPath === '/api/login') {
      const body = parseJson(entry.body) || {};
      const user = this.users.get(body.username);
      if (!user || user.password !== body.password) return sendJson(res, 401, { detail: 'Invalid credentials' });
      return sendJson(res, 200, { auth_token: user.auth_token, user_id: user.user_id });
    }
    if (method === 'GET' && rawPath === '/api/notification_events') {
      if (!this.authorised(entry, res)) return undefined;
      const params = new URLSearchParams(entry.query);
      const withAck = params.get('include_acknowledged') === 'true';
      const withDismissed = params.get('include_dismissed') === 'true';
      const events = this.events.filter((e) => (withAck || !e.acknowledged) && (withDismissed || !e.dismissed));
      return sendJson(res, 200, { events, total_count: events.length, page: Number(params.get('page')) });
    }
    // One segment per id: a raw "/" inside an id would not match here.
    let m = /^\/api\/notification_events\/([^/]*)\/(acknowledge|dismiss|share)$/.exec(rawPath);
    if (method === 'POST' && m) {
      if (!this.authorised(entry, res)) return undefined;
      const id = decodeURIComponent(m[1]);
      const event = this.events.find((e) => e.event_id === id);
      if (!event) return sendJson(res, 404, { detail: 'Event not found' });
      if (m[2] === 'acknowledge') event.acknowledged = true;
      if (m[2] === 'dismiss') event.dismissed = true;
      return sendJson(res, 200, { ok: true, event_id: id, action: m[2] });
    }
    if (method === 'GET' && rawPath === '/api/load_document_by_id') {
      if (!this.authorised(entry, res)) return undefined;
      const doc = this.documents.get(new URLSearchParams(entry.query).get('document_id'));
      if (!doc) return sendJson(res, 404, { detail: 'Document not found' });
      return sendJson(res, 200, doc);
    }
    m = /^\/api\/documents\/([^/]*)\/feedback$/.exec(rawPath);
    if (method === 'GET' && m) {
      if (!this.authorised(entry, res)) return undefined;
      const reply = this.feedback.get(decodeURIComponent(m[1]));
      if (!reply) return sendJson(res, 404, { detail: 'Document not found' });
      return sendJson(res, 200, reply);
    }
    return sendJson(res, 404, { detail: 'Not Found' });
  }
}

module.exports = { FakeService };
