// What every page test starts from: the page test program on one of its stores (the `store`
// option, tests/e2e/stores.h), the page loaded from it, and helpers to script its dialogs,
// send events and read what it did.
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const { spawn } = require("child_process");
const { test: base, expect } = require("@playwright/test");

const program = process.env.FERRYLOG_PAGETEST;
const out = process.env.FERRYLOG_E2E_OUT || path.join(__dirname, "out");

async function startServer(store) {
  if (!program) throw new Error("FERRYLOG_PAGETEST must name the page test program");
  const child = spawn(program, ["--store", store], { stdio: ["pipe", "pipe", "inherit"] });
  const exited = new Promise((resolve) => child.once("exit", resolve));
  const line = await Promise.race([
    new Promise((resolve) => readline.createInterface({ input: child.stdout }).once("line", resolve)),
    exited.then((code) => Promise.reject(new Error(`ferrylog-pagetest --store ${store} exited with ${code}`))),
  ]);
  const info = JSON.parse(line);
  const url = (route) => `${info.base}${route}?token=${info.token}`;
  const request = async (method, route, body) => {
    const res = await fetch(url(route), { method, body: body === undefined ? undefined : JSON.stringify(body) });
    if (!res.ok) throw new Error(`${method} ${route}: ${res.status}`);
    return res.status === 204 ? null : res.json();
  };
  return {
    url: info.url,
    base: info.base,
    home: info.home,
    // Answers for the next dialogs: {path}, {cancel: true} or {error}; {hold: true} keeps one open.
    answer: (...answers) => request("POST", "/test/answers", answers),
    release: () => request("POST", "/test/release"),
    // The job that next reports done >= at x total stops after that event until release().
    hold: (at) => request("POST", "/test/hold", { at }),
    // How many times the page asked to close the window.
    closed: () => request("GET", "/test/closed"),
    emit: (event, ...args) => request("POST", "/test/emit", { event, args }),
    dialogs: () => request("GET", "/test/dialogs"),
    revealed: () => request("GET", "/test/revealed"),
    // Whether the running-Codex check of the import finds a Codex from now on.
    codexRunning: (running) => request("POST", "/test/codex", { running }),
    // The exit status after SIGTERM; null when it had to be killed.
    async stop() {
      child.kill("SIGTERM");
      const timer = setTimeout(() => child.kill("SIGKILL"), 30000);
      const code = await exited;
      clearTimeout(timer);
      return code;
    },
  };
}

// Records which view is on after every change, so a test can tell that one never showed.
function recordViews() {
  window.__views = [];
  document.addEventListener("DOMContentLoaded", () => {
    const note = () => {
      const on = document.querySelector(".view.on");
      const name = on ? on.id.replace(/^v-/, "") : "";
      if (window.__views[window.__views.length - 1] !== name) window.__views.push(name);
    };
    note();
    new MutationObserver(note).observe(document.getElementById("stage"), { attributes: true, subtree: true, attributeFilter: ["class"] });
  });
}

const test = base.extend({
  store: ["sample", { option: true }],
  server: async ({ store }, use) => {
    const server = await startServer(store);
    await use(server);
    expect(await server.stop(), "the page test program ends cleanly").toBe(0);
  },
  page: async ({ page, server }, use) => {
    const faults = [];
    page.on("pageerror", (e) => faults.push(e.message));
    await page.addInitScript(recordViews);
    await page.goto(server.url);
    // An event sent before the page listens would be lost.
    await page.waitForFunction(() => window.__ferrylogEventsOpen === true);
    await use(page);
    expect(faults, "no script errors on the page").toEqual([]);
  },
});

const view = (page, name) => page.locator(`#v-${name}`);
const views = (page) => page.evaluate(() => window.__views);

// A button of the done view; the view it replaces may still be fading out with its own "返回".
const doneButton = (page, name) => page.locator("#done-buttons").getByRole("button", { name });

// Waits until the named view is the one that is on.
async function expectView(page, name) {
  await expect(page.locator(".view.on")).toHaveId(`v-${name}`);
}

// A screenshot kept as an artifact of the run.
async function keepScreenshot(page, name) {
  const dir = path.join(out, "screenshots");
  fs.mkdirSync(dir, { recursive: true });
  await page.screenshot({ path: path.join(dir, `${name}.png`) });
}

module.exports = { test, expect, view, views, expectView, doneButton, keepScreenshot };
