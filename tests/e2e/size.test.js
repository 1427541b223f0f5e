// The size of an export before it runs: the picker's summary line and each project's header,
// and the home card, counted as the pack holds them (project folders included).
const fs = require("fs");
const path = require("path");
const { execFileSync } = require("child_process");
const { test, expect, expectView, doneButton } = require("./harness");

// The bytes the entries of a pack hold uncompressed, its manifest aside.
function packedBytes(pack) {
  let total = 0;
  for (const line of execFileSync("unzip", ["-l", pack], { encoding: "utf8" }).split("\n")) {
    const m = /^\s*(\d+)\s+\S+\s+\S+\s+(.+)$/.exec(line);
    if (m && m[2] !== "ferrylog.json") total += Number(m[1]);
  }
  return total;
}

test("the picker shows what the pack of the selection and of each project holds", async ({ page, server }) => {
  const card = page.locator('.card[data-app="claude"]');
  await card.click();
  await page.locator("#act-export").click();
  await expectView(page, "pick");
  const size = page.locator("#pick-size");
  await expect(size).toHaveText(/^，约 \d+ (B|KB)$/);
  const everything = await size.textContent();
  await expect(page.locator(".proj .gsize")).toHaveText(Array(4).fill(/^\d+ (B|KB)$/));

  // One project alone: the summary says what its header says.
  const alpha = page.locator(".proj", { hasText: "alpha" });
  await page.locator("#all").uncheck();
  await expect(size).toHaveText("");
  await alpha.locator("input").check();
  await expect(size).toHaveText(`，约 ${await alpha.locator(".gsize").textContent()}`);

  // Everything but gamma, exported: the figure shown is the pack's.
  await page.locator("#all").check();
  await page.locator(".proj", { hasText: "gamma-service" }).locator("input").uncheck();
  await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
  await expect(size).not.toHaveText(everything);
  const shown = await size.textContent();
  fs.mkdirSync(path.join(server.home, "out"));
  await server.answer({ path: path.join(server.home, "out", "eight.zip") });
  await page.locator("#do-export").click();
  await expect(page.locator("#done-title")).toHaveText("导出完成");
  const bytes = packedBytes(path.join(server.home, "out", "eight.zip"));
  expect(shown).toBe(`，约 ${await page.evaluate((n) => fmt(n), bytes)}`);

  // The card counts what an export of everything packs, not the stores alone.
  await doneButton(page, "完成").click();
  await expect(card.locator(".status")).toHaveText(`9 个对话 · 连同项目文件夹约 ${everything.slice(3)}`);
  const stores = await page.evaluate(async () => (await host.call("Stats", ["claude"])).bytes);
  expect(everything).not.toBe(`，约 ${await page.evaluate((n) => fmt(n), stores)}`);
});
