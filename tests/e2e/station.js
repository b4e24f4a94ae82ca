'use strict';
// Shared by the browser test and the page benchmark: finds the browser pieces, runs the
// station fixture program, and reads its event stream.

const fs = require('fs');
const http = require('http');
const path = require('path');
const { spawn } = require('child_process');

const SKIP_CODE = 77;
const CHROMIUM = process.env.CHROMIUM_PATH || '/usr/bin/chromium';

// playwright-core and Chromium, or a reason why not.
function browserPieces() {
  const missing = [];
  let playwright = null;
  try {
    playwright = require(require.resolve('playwright-core', { paths: [__dirname] }));
  } catch (e) {
    missing.push('the node packages of tests/e2e (install: cd tests/e2e && npm ci)');
  }
  if (!fs.existsSync(CHROMIUM)) missing.push(CHROMIUM + ' (install: apt-get install chromium)');
  return { playwright, missing };
}

// Prints what is missing; under CI a missing piece is a failure, elsewhere a skip.
function skipOrFail(missing) {
  console.log('SKIPPED: ' + missing.join('; '));
  process.exit(process.env.CI ? 1 : SKIP_CODE);
}

async function launchBrowser(playwright) {
  // CI runs as root, where Chromium's sandbox cannot start.
  return playwright.chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox'] });
}

// The station fixture as a child process. command() sends one line and resolves with the
// fixture's one-line answer.
class Station {
  static async start(program) {
    const station = new Station(program);
    await station.ready;
    return station;
  }

  constructor(program) {
    this.child = spawn(program, [], { stdio: ['pipe', 'pipe', 'pipe'] });
    this.lines = [];
    this.waiters = [];
    this.log = [];
    let buffer = '';
    this.child.stdout.setEncoding('utf8');
    this.child.stdout.on('data', (text) => {
      buffer += text;
      let end;
      while ((end = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, end);
        buffer = buffer.slice(end + 1);
        const waiter = this.waiters.shift();
        if (waiter) waiter(line);
        else this.lines.push(line);
      }
    });
    // The request log goes to stderr: kept for a failure report.
    this.child.stderr.setEncoding('utf8');
    this.child.stderr.on('data', (text) => { this.log.push(text); });
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    this.ready = (async () => {
      const portLine = await this.nextLine(10000);
      await this.nextLine(10000); // folder=
      const match = /^port=(\d+)$/.exec(portLine);
      if (!match) throw new Error('station fixture said: ' + portLine);
      this.port = Number(match[1]);
      this.base = 'http://127.0.0.1:' + this.port;
    })();
  }

  nextLine(timeoutMs) {
    if (this.lines.length) return Promise.resolve(this.lines.shift());
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('station fixture did not answer')), timeoutMs);
      this.waiters.push((line) => { clearTimeout(timer); resolve(line); });
    });
  }

  async command(line) {
    this.child.stdin.write(line + '\n');
    const answer = await this.nextLine(10000);
    if (answer.startsWith('error')) throw new Error(line.split(' ')[0] + ': ' + answer);
    return answer;
  }

  async addDish(dish) { return Number((await this.command('dish ' + JSON.stringify(dish))).slice(3)); }
  async addTable(table) { return Number((await this.command('table ' + JSON.stringify(table))).slice(3)); }

  async getJson(target) {
    const response = await fetch(this.base + target);
    return response.json();
  }

  async stop() {
    if (this.child.exitCode === null) {
      this.child.stdin.end('quit\n');
      const timer = setTimeout(() => this.child.kill('SIGKILL'), 5000);
      await this.exited;
      clearTimeout(timer);
    }
  }
}

// A reader of GET /api/events: every event as {type, data}; waitFor resolves with the first
// event of a type that arrives after `since` (an index into events).
class EventStream {
  constructor(base) {
    this.events = [];
    this.waiters = [];
    this.opened = new Promise((resolve, reject) => {
      this.request = http.get(base + '/api/events', (response) => {
        let buffer = '';
        response.setEncoding('utf8');
        response.on('data', (text) => {
          buffer += text;
          let end;
          while ((end = buffer.indexOf('\n\n')) >= 0) {
            this.take(buffer.slice(0, end));
            buffer = buffer.slice(end + 2);
          }
        });
        resolve();
      });
      this.request.on('error', reject);
    });
  }

  take(block) {
    let type = 'message';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith('event: ')) type = line.slice(7);
      else if (line.startsWith('data: ')) data += line.slice(6);
    }
    // The wire form is {type, data, time}; a line that is not JSON is kept as text.
    let parsed = data;
    try { parsed = JSON.parse(data); } catch (e) { /* kept as text */ }
    this.events.push({ type, data: parsed !== null && typeof parsed === 'object' && 'data' in parsed ? parsed.data : parsed });
    this.waiters = this.waiters.filter((w) => !w());
  }

  count(type) { return this.events.filter((e) => e.type === type).length; }

  waitFor(type, since, timeoutMs = 5000) {
    return new Promise((resolve, reject) => {
      const check = () => {
        const found = this.events.slice(since).find((e) => e.type === type);
        if (found) { clearTimeout(timer); resolve(found); return true; }
        return false;
      };
      const timer = setTimeout(() => reject(new Error('no "' + type + '" event on the stream')), timeoutMs);
      if (!check()) this.waiters.push(check);
    });
  }

  close() { this.request.destroy(); }
}

function artifactPath(folder, name) {
  fs.mkdirSync(folder, { recursive: true });
  return path.join(folder, name);
}

module.exports = { SKIP_CODE, browserPieces, skipOrFail, launchBrowser, Station, EventStream, artifactPath };
