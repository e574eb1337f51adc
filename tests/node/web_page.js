// Drives the web page in Debian's Chromium (headless) for test_web_browser: logs in, asks the
// test for a reading on stdout ("reading <W>") and waits for the relay to show it switched, stops
// automatic operation and switches relay 2 by hand, and takes the screenshots.
// Usage: node web_page.js <url> <password> <screenshot dir>
'use strict';
const puppeteer = require('puppeteer-core');
const fs = require('fs');
const os = require('os');
const path = require('path');
const readline = require('readline');

const [url, password, shots] = process.argv.slice(2);
const origin = new URL(url).origin;
const input = readline.createInterface({ input: process.stdin });
const answers = [];
let waiting = null;
input.on('line', (l) => { if (waiting) { const w = waiting; waiting = null; w(l); } else answers.push(l); });
const ask = (line) => new Promise((resolve) => {
  process.stdout.write(`${line}\n`);
  if (answers.length) resolve(answers.shift()); else waiting = resolve;
});
const fail = (why) => { console.log(`FAIL ${why}`); process.exitCode = 1; };

(async () => {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'ventaro-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--lang=de-DE', `--user-data-dir=${profile}`],
  });
  try {
    const page = await browser.newPage();
    // The phone's language: German here (the page picks it from navigator.languages).
    await page.evaluateOnNewDocument(() => {
      Object.defineProperty(navigator, 'languages', { get: () => ['de-DE', 'de'] });
    });
    await page.setViewport({ width: 360, height: 800 });
    const foreign = [];
    page.on('request', (r) => { if (!r.url().startsWith(origin)) foreign.push(r.url()); });
    const problems = [];
    page.on('console', (m) => { if (m.type() === 'error') problems.push(m.text()); });
    page.on('pageerror', (e) => problems.push(String(e)));

    await page.goto(url, { waitUntil: 'load' });
    await page.waitForSelector('#login:not([hidden])');
    await page.type('#password', password);
    await page.click('#login button[type=submit]');
    await page.waitForSelector('#page:not([hidden])');
    await page.waitForFunction(() => document.querySelectorAll('.relay').length === 3);
    const before = await page.$eval('.relay[data-relay="1"] .state', (e) => e.textContent);
    console.log(`relay1 before: ${before}`);

    // A reading with 1500 W export: relay 1 (1000 W + 100 W) switches on; the page shows it without a reload.
    console.log(`program: ${await ask('reading -1500')}`);
    const t0 = Date.now();
    await page.waitForFunction(
      () => document.querySelector('.relay[data-relay="1"] .state').classList.contains('on'),
      { timeout: 2000, polling: 100 });
    console.log(`relay1 on shown after ${Date.now() - t0} ms`);
    const tip = await page.$eval('.relay[data-relay="1"] .tip', (e) => e.textContent);
    console.log(`relay1 tip: ${tip.replace(/\n/g, ' | ')}`);

    // Stop automatic operation, then relay 2 on by hand: the window's rules allow it now.
    await page.click('#stop');
    await page.waitForFunction(() => !document.querySelector('.relay[data-relay="2"] .on').disabled,
      { timeout: 3000 });
    await page.click('.relay[data-relay="2"] .on');
    await page.waitForFunction(
      () => document.querySelector('.relay[data-relay="2"] .state').classList.contains('on'),
      { timeout: 3000 });
    console.log('relay2 switched by hand');
    const hand = await ask('check relay2');
    if (hand !== 'on') fail(`relay 2 in the program: ${hand}`);

    await page.screenshot({ path: path.join(shots, 'web-360.png'), fullPage: true });
    await page.setViewport({ width: 390, height: 844 });
    await new Promise((r) => setTimeout(r, 300));
    const chartHeight = await page.$eval('#chart', (e) => e.getBoundingClientRect().height);
    const bands = await page.$$eval('#bands .band span', (e) => e.length);
    console.log(`chart ${chartHeight} px high, ${bands} band pieces`);
    if (chartHeight < 100) fail('no chart');
    await page.$eval('#chart', (e) => e.scrollIntoView());
    await page.screenshot({ path: path.join(shots, 'web-390x844.png') });
    await page.setViewport({ width: 1280, height: 900 });
    await new Promise((r) => setTimeout(r, 300));
    await page.screenshot({ path: path.join(shots, 'web-1280.png'), fullPage: true });

    if (foreign.length) fail(`requests to another origin: ${foreign.join(' ')}`);
    if (problems.length) fail(`page errors: ${problems.join(' | ')}`);
  } catch (e) {
    fail(String(e));
  } finally {
    await browser.close();
    fs.rmSync(profile, { recursive: true, force: true });
    input.close();
  }
  console.log(process.exitCode ? 'done with failures' : 'done');
})();
