'use strict';
// Starts Debian's Chromium through playwright-core and opens the page from disk.
const path = require('path');
const { chromium } = require('playwright-core');

const PAGE_URL = 'file://' + path.join(__dirname, '..', '..', 'web', 'index.html');

const FLAGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

async function launch() {
  return chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: FLAGS });
}

// Opens the page in a fresh context and collects console errors and uncaught exceptions,
// which every test expects to stay empty.
async function openPage(browser, { viewport = { width: 1440, height: 960 }, deviceScaleFactor = 1, url = PAGE_URL } = {}) {
  const context = await browser.newContext({ viewport, deviceScaleFactor, acceptDownloads: true });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  await page.goto(url);
  return { context, page, errors };
}

module.exports = { launch, openPage, PAGE_URL, FLAGS };
