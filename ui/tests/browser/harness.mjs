// Shared pieces of the browser suite: a loopback server for dist/ and the
// audio fixtures, Debian's chromium, and a test host injected before the
// page's own scripts.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const distDir = path.resolve(here, '../../../dist');
export const artifactsDir = path.resolve(here, '../../../artifacts');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.png': 'image/png',
  '.ico': 'image/png',
  '.svg': 'image/svg+xml',
  '.ttf': 'font/ttf',
  '.woff': 'font/woff',
  '.woff2': 'font/woff2',
};

// The policy the shell serves the page with: scripts only from the page's
// own origin, so any inline script the build might add would be refused.
const PAGE_POLICY =
  "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://files.localhost https://files.localhost blob: data:; script-src 'self'";

// A mono 16-bit PCM WAV of `seconds` of a tone that steps up every second.
export function makeToneWav(seconds, sampleRate = 22050) {
  const frames = Math.round(seconds * sampleRate);
  const data = Buffer.alloc(frames * 2);
  for (let i = 0; i < frames; i++) {
    const hz = 220 * 2 ** (Math.floor(i / sampleRate) / 12);
    const v = Math.sin((2 * Math.PI * hz * i) / sampleRate) * 0.3;
    data.writeInt16LE(Math.round(v * 32767), i * 2);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVE', 8);
  header.write('fmt ', 12);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(sampleRate, 24);
  header.writeUInt32LE(sampleRate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}

// Serves dist/ under / and the fixtures (by absolute path) under /files/.
export async function startServer(files) {
  if (!existsSync(path.join(distDir, 'index.html'))) {
    throw new Error(`no built page in ${distDir}: run npm run build first`);
  }
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname.startsWith('/files/')) {
      const body = files[decodeURIComponent(url.pathname.slice('/files/'.length))];
      res.writeHead(body ? 200 : 404, { 'Content-Type': 'audio/wav' });
      res.end(body ?? 'not found');
      return;
    }
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname).replace(/^\/+/, '');
    const full = path.resolve(distDir, rel);
    if (!full.startsWith(distDir + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(full);
      const headers = { 'Content-Type': TYPES[path.extname(full)] ?? 'application/octet-stream' };
      if (full.endsWith('.html')) headers['Content-Security-Policy'] = PAGE_POLICY;
      res.writeHead(200, headers);
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { server, origin: `http://127.0.0.1:${port}`, close: () => new Promise((r) => server.close(r)) };
}

// deviceScaleFactor: the page's devicePixelRatio (1 unless given).
export async function launchBrowser({ deviceScaleFactor } = {}) {
  const userDataDir = mkdtempSync(path.join(tmpdir(), 'tarnelle-page-chromium-'));
  const context = await chromium.launchPersistentContext(userDataDir, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    viewport: { width: 800, height: 950 },
    deviceScaleFactor,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--autoplay-policy=no-user-gesture-required',
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(userDataDir, { recursive: true, force: true });
    },
  };
}

// The host the page expects (ui/HOST_API.md), run inside the page. Replies
// are scripted per command: { kind: 'ok', value } | { kind: 'error', value }
// | { kind: 'hold' } (settled later through __testHost.release).
function installTestHost(fileOrigin) {
  const callbacks = new Map();
  const listeners = new Map();
  const held = [];
  let nextId = 1;
  const host = {
    calls: [],
    replies: {},
    listenerCount(event) {
      return [...listeners.values()].filter((l) => l.event === event).length;
    },
    emit(event, payload) {
      for (const [eventId, l] of listeners) {
        if (l.event === event) callbacks.get(l.handler)?.({ event, id: eventId, payload });
      }
    },
    heldCount(name) {
      return held.filter((h) => h.name === name).length;
    },
    // Settles the oldest (or the newest) held call of a command.
    release(name, kind, value, { newest = false } = {}) {
      const i = newest ? held.findLastIndex((h) => h.name === name) : held.findIndex((h) => h.name === name);
      const [h] = held.splice(i, 1);
      if (kind === 'ok') h.resolve(value);
      else h.reject(value);
    },
  };
  const encode = (p) =>
    [...new TextEncoder().encode(p)]
      .map((b) => (/[A-Za-z0-9\-._~]/.test(String.fromCharCode(b)) ? String.fromCharCode(b) : '%' + b.toString(16).toUpperCase().padStart(2, '0')))
      .join('');
  window.__testHost = host;
  window.hostBridge = {
    callCommand(name, args) {
      host.calls.push({ name, args: JSON.parse(JSON.stringify(args ?? null)) });
      if (name === 'plugin:event|listen') {
        const eventId = nextId++;
        listeners.set(eventId, { event: args.event, handler: args.handler });
        return Promise.resolve(eventId);
      }
      if (name === 'plugin:event|unlisten') {
        listeners.delete(args.eventId);
        return Promise.resolve(null);
      }
      const reply = host.replies[name] ?? { kind: 'error', value: `no reply scripted for ${name}` };
      if (reply.kind === 'hold') return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
      return reply.kind === 'ok' ? Promise.resolve(reply.value) : Promise.reject(reply.value);
    },
    toAssetUrl(p) {
      return `${fileOrigin}/files/${encode(p)}`;
    },
    callbackToId(fn) {
      const id = nextId++;
      callbacks.set(id, fn);
      return id;
    },
  };
  window.hostEventRegistry = {
    unregisterListener(_event, eventId) {
      listeners.delete(eventId);
    },
  };
}

// extraInit: a further script to run before the page's own (benchmarks).
export async function openPage(context, origin, extraInit = null) {
  const page = await context.newPage();
  if (extraInit) await page.addInitScript(extraInit);
  const problems = [];
  page.on('console', (msg) => { if (process.env.SHOWLOG) console.log('console', msg.type(), msg.text());
    if (msg.type() === 'error') problems.push(msg.text());
  });
  page.on('pageerror', (err) => problems.push(String(err)));
  await page.addInitScript(installTestHost, origin);
  await page.goto(`${origin}/index.html`);
  await page.waitForFunction(() => window.__testHost.listenerCount('file-drop') === 1);
  return { page, problems };
}

export function peaks(count = 2000) {
  return Array.from({ length: count }, (_, i) => 0.2 + 0.6 * Math.abs(Math.sin(i / 40)));
}
