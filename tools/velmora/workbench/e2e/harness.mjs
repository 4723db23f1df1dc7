// What the browser tests share: a fresh database on the test PostgreSQL
// (scripts/services.sh) with the schema migrated, the tool serving it on
// loopback, and Debian's Chromium driven by playwright-core.
import assert from 'node:assert/strict';
import {execFileSync, spawn} from 'node:child_process';
import {mkdtempSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {createInterface} from 'node:readline';
import {chromium} from 'playwright-core';

export const tool = process.env.VELMORA_TOOL;
const pg = {
  host: process.env.VELMORA_TEST_PG_HOST,
  port: process.env.VELMORA_TEST_PG_PORT,
  user: process.env.VELMORA_TEST_PG_USER,
  pass: process.env.VELMORA_TEST_PG_PASS,
};

// A scratch database and a directory whose config.toml points at it.
export class Fixture {
  constructor(name) {
    assert.ok(tool, 'VELMORA_TOOL names the built tool');
    assert.ok(pg.host, 'the test PostgreSQL runs (scripts/services.sh)');
    this.database = `velmora_${name}_${process.pid}`;
    this.dir = mkdtempSync(join(tmpdir(), `velmora-${name}-`));
    this.serverLog = '';
    this.psql(`CREATE DATABASE ${this.database}`, 'postgres');
    writeFileSync(join(this.dir, 'config.toml'), `[database.default]\ntype = 'pgsql'\n` +
        `host = '${pg.host}'\nport = ${pg.port}\nuser = '${pg.user}'\npass = '${pg.pass}'\n` +
        `name = '${this.database}'\n`, {mode: 0o600});
    execFileSync(tool, ['schema', 'migrate'], {cwd: this.dir, stdio: 'ignore'});
  }

  psql(sql, db = this.database) {
    return execFileSync('psql', ['-h', pg.host, '-p', pg.port, '-U', pg.user, '-d', db, '-qAt',
      '-v', 'ON_ERROR_STOP=1', '-c', sql], {env: {...process.env, PGPASSWORD: pg.pass}})
        .toString().trim();
  }

  // Starts the tool with `args` and resolves with the URL it prints first.
  serve(args) {
    this.server = spawn(tool, args, {cwd: this.dir, stdio: ['ignore', 'pipe', 'pipe']});
    this.server.stderr.on('data', (chunk) => { this.serverLog += chunk; });
    return new Promise((resolve, reject) => {
      const lines = createInterface({input: this.server.stdout});
      lines.once('line', resolve);
      this.server.once('exit', (code) =>
        reject(new Error(`${args.join(' ')} ended (${code}): ${this.serverLog}`)));
    });
  }

  async browse() {
    this.browser = await chromium.launch({
      executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
      args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    const page = await this.browser.newPage({viewport: {width: 1500, height: 900}});
    page.on('pageerror', (e) => { throw e; });
    return page;
  }

  async close() {
    await this.browser?.close();
    this.server?.kill('SIGTERM');
    try { this.psql(`DROP DATABASE IF EXISTS ${this.database} WITH (FORCE)`, 'postgres'); } catch {}
    rmSync(this.dir, {recursive: true, force: true});
  }
}

// The answer to a request the page made, once its body has arrived and the
// page has had a turn to show it (headers and body may come in separate
// packets, and the page reads the body after Playwright sees the headers).
export async function settled(page, answer) {
  const response = await answer;
  await response.finished();
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0))));
  return response;
}
