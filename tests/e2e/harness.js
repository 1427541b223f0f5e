// What every page test starts from: the page test program on one of its stores (the `store`
// option, tests/e2e/stores.h) in a language (the `language` option, "zh" or "en"), the page
// loaded from it, and helpers to script its dialogs,
// send events and read what it did; and walks through every view for the tests that look at
// each of them.
const fs = require("fs");
const path = require("path");
const readline = require("readline");
const { spawn } = require("child_process");
const { test: base, expect } = require("@playwright/test");

const program = process.env.FERRYLOG_PAGETEST;
const out = process.env.FERRYLOG_E2E_OUT || path.join(__dirname, "out");

// The program's environment for a language: only LANG names the locale, so the machine's own
// never changes what the page says.
function languageEnv(language) {
  const env = { ...process.env, LANG: language === "en" ? "en_US.UTF-8" : "C.UTF-8" };
  delete env.LC_ALL;
  delete env.LC_MESSAGES;
  return env;
}

async function startServer(store, language) {
  if (!program) throw new Error("FERRYLOG_PAGETEST must name the page test program");
  const child = spawn(program, ["--store", store], { stdio: ["pipe", "pipe", "inherit"], env: languageEnv(language) });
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
  language: ["zh", { option: true }],
  server: async ({ store, language }, use) => {
    const server = await startServer(store, language);
    await use(server);
    expect(await server.stop(), "the page test program ends cleanly").toBe(0);
  },
  page: async ({ page, server, language }, use) => {
    const faults = [];
    page.on("pageerror", (e) => faults.push(e.message));
    await page.addInitScript(recordViews);
    await page.goto(server.url);
    // An event sent before the page listens would be lost.
    await page.waitForFunction(() => window.__ferrylogEventsOpen === true);
    await expect(page.locator("html")).toHaveAttribute("lang", language === "en" ? "en" : "zh-CN");
    await use(page);
    expect(faults, "no script errors on the page").toEqual([]);
  },
});

const view = (page, name) => page.locator(`#v-${name}`);
const views = (page) => page.evaluate(() => window.__views);

// A button of the done view; the view it replaces may still be fading out with its own "返回".
const doneButton = (page, name) => page.locator("#done-buttons").getByRole("button", { name });

// The page's own text for key with values, in the language it speaks, from its tables.
const words = (page, key, ...values) => page.evaluate(([k, v]) => say(k, ...v), [key, values]);
// The done view's button named by the page's text for key.
const wordButton = async (page, key) =>
  page.locator("#done-buttons").getByRole("button", { name: await words(page, key), exact: true });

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

// Walks through every view, one walk per store, each view once it shows what it should:
// visit({name, controls, list, row, shot}) gets the view's name, its main controls, its list
// and that list's rows if it has one, and a name for a screenshot of the views worth keeping.
// The walks go by the page's own words, so they walk the page in either language.
const viewWalks = [
  {
    store: "sample",
    name: "home, picker and export",
    async walk(page, server, visit) {
      const card = (app) => page.locator(`.card[data-app="${app}"]`);
      const button = (key) => wordButton(page, key);
      await expect(card("claude").locator(".status")).toHaveClass(/\bhas\b/);
      await expect(card("codex").locator(".status")).toHaveClass(/\bhas\b/);
      await visit({ name: "home", shot: "home", controls: [card("claude"), card("codex"), page.locator("#act-move"), page.locator("#open-history")] });
      await card("claude").click();
      await visit({ name: "choose", controls: [page.locator("#act-export"), page.locator("#act-import")] });
      await page.locator("#act-export").click();
      await page.locator(".proj", { hasText: "alpha" }).click();
      await page.locator(".conv", { hasText: "Fix the flaky test" }).locator("input").uncheck();
      await expect(page.locator("#count")).toHaveText(await words(page, "picked", 8, 9));
      await visit({
        name: "pick", shot: "pick", list: page.locator("#tree"), row: ".conv",
        controls: [page.locator("#search"), page.locator("#all"), page.locator("#do-export")],
      });
      await server.answer({ path: path.join(server.home, "pack.zip") });
      await page.locator("#do-export").click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "exportDone"));
      await expect(page.locator("#done-note")).not.toBeEmpty();
      await visit({
        name: "done", shot: "done",
        controls: [page.locator("#badge"), page.locator("#done-note"), await button("showInFolder"), await button("done")],
      });
      await (await button("done")).click();
      await card("claude").click();
      await server.answer({ error: "disk full" });
      await page.locator("#act-export").click();
      await page.locator("#do-export").click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "failed"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("back")] });
    },
  },
  {
    store: "packs",
    name: "import and its undo",
    async walk(page, server, visit) {
      const pack = (name) => ({ path: path.join(server.home, "packs", `${name}.zip`) });
      const button = (key) => wordButton(page, key);
      await page.locator('.card[data-app="codex"]').click();
      await server.answer(pack("claude"));
      await page.locator("#act-import").click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "cannotImport"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("back")] });
      await (await button("back")).click();
      await server.codexRunning(true);
      await server.answer(pack("codex"));
      await page.locator("#act-import").click();
      await expect(page.locator("#origin")).toHaveText(/ana-laptop/);
      await visit({ name: "guide", shot: "guide", controls: [page.locator("#change-target"), page.locator("#start-import")] });
      await page.locator("#start-import").click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "quitCodexFirst"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("quitRetry")] });
      await server.codexRunning(false);
      await (await button("quitRetry")).click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "importDone"));
      await visit({ name: "done", controls: [await button("undoThisImport"), await button("done")] });
      await (await button("undoThisImport")).click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "undoImportAsk"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("keep"), await button("confirmUndo")] });
      await (await button("confirmUndo")).click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "importUndone"));
      await visit({ name: "done", controls: [page.locator("#done-tiles"), await button("done")] });
    },
  },
  {
    store: "moving",
    name: "move and its undo",
    async walk(page, server, visit) {
      const button = (key) => wordButton(page, key);
      await page.locator("#act-move").click();
      await expect(page.locator(".move-proj")).toHaveCount(3);
      await expect(page.locator(".move-tag.gone")).toBeVisible();
      const rows = page.locator(".move-proj");
      await visit({ name: "move", shot: "move", list: page.locator("#move-list"), row: ".move-proj", controls: [rows.last()] });
      await server.answer({ path: path.join(server.home, "taken") });
      await rows.filter({ has: page.getByText(path.join(server.home, "code/app"), { exact: true }) }).click();
      await expect(page.locator("#move-refusal")).not.toBeEmpty();
      await visit({ name: "move-confirm", controls: [page.locator("#move-refusal"), page.locator("#move-change")] });
      await server.answer({ path: path.join(server.home, "work") });
      await page.locator("#move-change").click();
      await expect(page.locator("#move-start")).toBeEnabled();
      await visit({ name: "move-confirm", shot: "move-confirm", controls: [page.locator("#move-from"), page.locator("#move-change"), page.locator("#move-start")] });
      await page.locator("#move-start").click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "moveDone"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("undoThisMove"), await button("done")] });
      await (await button("undoThisMove")).click();
      await (await button("confirmUndo")).click();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "moveUndone"));
      await visit({ name: "done", controls: [page.locator("#done-sub"), await button("done")] });
    },
  },
  {
    store: "cut-off",
    name: "unfinished import, history and cancel",
    async walk(page, server, visit) {
      await expect(page.locator("#resume")).toBeVisible();
      await visit({ name: "home", controls: [page.locator("#resume-undo"), page.locator("#resume-go")] });
      await page.locator("#open-history").click();
      await expect(page.locator("#history .hrow")).toHaveCount(1);
      await visit({ name: "history", list: page.locator("#history"), row: ".hrow", controls: [page.locator("#history .hrow button")] });
      await page.keyboard.press("Escape");
      await server.hold(1);
      await page.locator("#resume-go").click();
      await expect(page.locator("#pct")).toHaveText("100");
      await visit({ name: "work", shot: "work", controls: [page.locator("#work-title"), page.locator("#cancel-job")] });
      await page.locator("#cancel-job").click();
      await expect(page.locator("#cancel-job")).toHaveText(await words(page, "canceling"));
      await server.release();
      await expect(page.locator("#done-title")).toHaveText(await words(page, "importCanceled"));
      await visit({ name: "done", controls: [await wordButton(page, "undoPlaced")] });
    },
  },
];

module.exports = { test, expect, view, views, expectView, doneButton, words, keepScreenshot, viewWalks };
