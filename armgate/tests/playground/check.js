// Opens the WebSocket test page in headless Chromium and reports what it did.
// usage: node check.js <page url> <cdn url> <module file> <wait ms> [<text> [<frames>]]
// The page's client module is served from <module file> in place of the CDN.
// With <text>, it stops waiting as soon as a log line or console message
// holds <text> and at least <frames> frames were sent; <wait ms> is then only
// the longest wait.
// Prints one JSON object: the WebSocket addresses opened, the frames sent, the
// console messages and the page's log lines.
"use strict";
const fs = require("fs");
const { chromium } = require("playwright-core");

(async () => {
  const [pageUrl, cdnUrl, moduleFile, waitMs, untilText, minSent] = process.argv.slice(2);
  const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: ["--no-sandbox"] });
  const result = { sockets: [], sent: [], console: [], lines: [] };
  try {
    const page = await browser.newPage();
    await page.route(cdnUrl, (route) =>
      route.fulfill({
        status: 200,
        contentType: "text/javascript",
        headers: { "access-control-allow-origin": "*" },
        body: fs.readFileSync(moduleFile),
      }));
    page.on("console", (m) => result.console.push(m.text()));
    page.on("pageerror", (e) => result.console.push(String(e)));
    page.on("websocket", (ws) => {
      result.sockets.push(ws.url());
      ws.on("framesent", (f) => result.sent.push(String(f.payload)));
    });
    await page.goto(pageUrl);
    const lines = () => page.$$eval("#log .line", (els) => els.map((e) => e.textContent));
    const seen = async () =>
      untilText !== undefined && result.sent.length >= Number(minSent || 0) &&
      (result.console.some((t) => t.includes(untilText)) || (await lines()).some((t) => t.includes(untilText)));
    const deadline = Date.now() + Number(waitMs);
    while (Date.now() < deadline && !(await seen())) await page.waitForTimeout(100);
    result.lines = await lines();
    result.title = await page.title();
  } finally {
    await browser.close();
  }
  process.stdout.write(JSON.stringify(result) + "\n");
})().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + "\n");
  process.exit(1);
});
