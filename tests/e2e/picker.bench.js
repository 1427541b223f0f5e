// How long the picker takes with many conversations: a keystroke in the search and 全选, each
// timed in the page from the start of its work to the frame that shows it. The store holds
// FERRYLOG_PICKER_CONVERSATIONS conversations (300 when unset, as CTest runs it; 10000 to
// measure), a hundred to a project. Prints the figures; checks what each step shows, never
// how long it took.
const { test, expect, expectView } = require("./harness");

const conversations = Number(process.env.FERRYLOG_PICKER_CONVERSATIONS || 300);

test.use({ store: "picker-bench" });
test.setTimeout(600000);

// In the page: [the script's own work, that and the next frame drawn] in milliseconds; on a
// loaded machine the frame's share is mostly waiting for the compositor.
const timed = (work) => `(async () => {
  const t0 = performance.now();
  (${work})();
  const t1 = performance.now();
  await new Promise((done) => requestAnimationFrame(() => setTimeout(done, 0)));
  return [t1 - t0, performance.now() - t0];
})()`;

const summary = (runs) => [0, 1].map((k) => {
  const sorted = runs.map((r) => r[k]).sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))].toFixed(1);
  return `${k ? "with its frame" : "script"}: median ${at(0.5)} ms, 90th percentile ${at(0.9)} ms, max ${at(1)} ms`;
}).join("; ") + ` (${runs.length} runs)`;

test(`the picker with ${conversations} conversations`, async ({ page }) => {
  // The home page's own reading of both stores done first, so that nothing else runs beside.
  await expect(page.locator(".card .status-text", { hasText: "正在读取…" })).toHaveCount(0);
  await page.locator('.card[data-app="claude"]').click();
  const opening = Date.now();
  await page.locator("#act-export").click();
  await expectView(page, "pick");
  await expect(page.locator("#count")).toHaveText(`已选 ${conversations} / ${conversations} 个对话`);
  const open = Date.now() - opening;

  // Typed key by key and then taken back, each key's search run at once instead of after
  // the pause the page waits for.
  const typed = "conversation 12 about topic 12";
  const keystrokes = [];
  const key = (text) => timed(`() => {
    const search = document.getElementById("search");
    search.value = ${JSON.stringify(text)};
    search.dispatchEvent(new Event("input"));
    settleSearch();
  }`);
  for (let n = 1; n <= typed.length; n++) keystrokes.push(await page.evaluate(key(typed.slice(0, n))));
  let want = 0;
  for (let n = 1; n <= conversations; n++) if (`conversation ${n} about topic ${n % 97}`.includes(typed)) want++;
  await expect(page.locator("#tree .mhead")).toContainText(`${want} 个对话`);
  for (let n = typed.length - 1; n >= 0; n--) keystrokes.push(await page.evaluate(key(typed.slice(0, n))));
  await expect(page.locator("#tree .mhead")).toContainText(`${conversations} 个对话`);

  // 全选 off and on again over every conversation: with every project closed, and with a
  // search that matches them all, which opens every project.
  const all = { closed: [], open: [] };
  const toggleAll = () => page.evaluate(timed(`() => document.getElementById("all").click()`));
  for (const [text, runs] of [["", all.closed], ["conversation", all.open]]) {
    await page.evaluate(key(text));
    for (let round = 0; round < 10; round++) runs.push(await toggleAll());
    await expect(page.locator("#count")).toHaveText(`已选 ${conversations} / ${conversations} 个对话`);
  }
  all.open.push(await toggleAll());
  await expect(page.locator("#count")).toHaveText(`已选 0 / ${conversations} 个对话`);

  // What any frame that repaints a little costs on this machine now: one word of the page changed.
  const frame = [];
  const word = (n) => timed(`() => { document.getElementById("count").textContent = "${n}"; }`);
  for (let round = 0; round < 10; round++) frame.push(await page.evaluate(word(round)));

  const load = require("os").loadavg()[0].toFixed(1);
  const lines = [
    `picker, ${conversations} conversations, load average ${load}`,
    `  list shown after a click: ${open} ms (reading the store included)`,
    `  keystroke in the search: ${summary(keystrokes)}`,
    `  全选, projects closed: ${summary(all.closed)}`,
    `  全选, searching, every project open: ${summary(all.open)}`,
    `  a frame that changes one word, for comparison: ${summary(frame)}`,
  ];
  console.log(lines.join("\n"));
  test.info().annotations.push({ type: "figures", description: lines.join("; ") });
});
