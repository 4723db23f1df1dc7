// Logging in to `velmora serve --require-login` in a real browser (as any
// address but loopback requires), then a viewer's save refused.
//
//   VELMORA_TOOL=build/tools/velmora/velmora node --test login.test.mjs
import {after, before, test} from 'node:test';
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {Fixture, settled, tool} from './harness.mjs';

let fx, url, page;

before(async () => {
  fx = new Fixture('login');
  fx.psql(`INSERT INTO config_map ("createTime", "updateTime", map_id, remark)
           VALUES (now(), now(), 40, 'forest')`);
  fx.psql(`INSERT INTO config_boss ("createTime", "updateTime", lv, mon_id, map_id, remark)
           VALUES (now(), now(), 1, 301, 40, 'as it was')`);
  execFileSync(tool, ['user', 'add', 'vera', '--role', 'viewer'],
      {cwd: fx.dir, input: 'vera reads only\n', stdio: ['pipe', 'ignore', 'pipe']});
  url = await fx.serve(['serve', '--port', '0', '--require-login', '--allow-save']);
  page = await fx.browse();
});

after(async () => {
  await fx?.close();
});

test('a page leads to the login; a wrong password is refused there', async () => {
  await page.goto(url + 'tables.html?table=config_boss');
  assert.match(page.url(), /\/login\.html$/);
  await page.fill('#name', 'vera');
  await page.fill('#password', 'a guess');
  const refused = page.waitForResponse((r) => r.url().endsWith('/api/login'));
  await page.click('#login');
  assert.equal((await settled(page, refused)).status(), 401);
  assert.equal(await page.textContent('#login-error'), 'wrong name or password');
  assert.match(page.url(), /\/login\.html$/);
});

test('a viewer logs in, reads the tables and is refused a save', async () => {
  await page.fill('#name', 'vera');
  await page.fill('#password', 'vera reads only');
  await Promise.all([page.waitForURL(/\/tables\.html$/), page.click('#login')]);
  const listed = page.waitForResponse((r) => r.url().includes('/api/tables/config_boss/rows?'));
  await page.goto(url + 'tables.html?table=config_boss');
  await settled(page, listed);
  await page.waitForSelector('#account:not([hidden])');
  assert.equal(await page.textContent('#account'), 'vera (viewer)');

  const history = page.waitForResponse((r) => r.url().includes('/history'));
  await page.click('#list-body tr.row');
  await settled(page, history);
  await page.fill('#f-remark', 'changed by a viewer');
  const saved = page.waitForResponse((r) => r.request().method() === 'PUT');
  await page.click('#save');
  assert.equal((await settled(page, saved)).status(), 403);
  assert.match(await page.textContent('#form-error'), /account vera \(viewer\) may not save/);
  assert.equal(fx.psql('SELECT remark FROM config_boss'), 'as it was');

  await Promise.all([page.waitForURL(/\/login\.html$/), page.click('#logout')]);
  const me = await page.evaluate(async () => (await fetch('/api/me')).status);
  assert.equal(me, 401);
});
