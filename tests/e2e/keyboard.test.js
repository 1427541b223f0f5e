// The page by keyboard alone: the export, import and undo flows with Tab, Enter, Space and the
// arrow keys; the focus on each new view's heading; the picker as a tree with named boxes;
// the results said through the live region; the progress ring as a progress bar; and a focus
// ring that never looks like a ticked box.
const path = require("path");
const { test, expect, expectView } = require("./harness");

const press = async (page, ...keys) => {
  for (const key of keys) await page.keyboard.press(key);
};
const focusedRow = (page) => page.locator("#tree .row:focus");
const announced = (page) => page.locator("#announce");

test("export by keyboard: from home to the tree, one conversation unticked, the pack written", async ({ page, server }) => {
  await expect(page.locator('.card[data-app="claude"] .status')).toHaveText(/个对话/);
  await press(page, "Tab");
  await expect(page.locator('.card[data-app="claude"]')).toBeFocused();
  await press(page, "Enter");
  await expectView(page, "choose");
  await expect(page.locator("#choose-name")).toBeFocused();
  await press(page, "Tab");
  await expect(page.locator("#act-export")).toBeFocused();
  await press(page, "Enter");
  await expectView(page, "pick");
  await expect(page.getByRole("heading", { name: "选择要导出的对话" })).toBeFocused();

  // The search, then the tree as one tab stop, on its first row.
  await press(page, "Tab");
  await expect(page.locator("#search")).toBeFocused();
  await press(page, "Tab");
  const tree = page.getByRole("tree", { name: "要导出的对话" });
  await expect(focusedRow(page)).toHaveAttribute("aria-label", /^Code 模式，9 个对话/);
  await expect(tree.locator('[tabindex="0"]')).toHaveCount(1);

  // End goes to the last project, alpha; Right opens it, Right again goes to its first conversation.
  await press(page, "End");
  const alpha = tree.getByRole("treeitem", { name: "alpha，3 个对话", level: 2 });
  await expect(alpha).toBeFocused();
  await expect(alpha).toHaveAttribute("aria-expanded", "false");
  await press(page, "ArrowRight");
  await expect(alpha).toHaveAttribute("aria-expanded", "true");
  await expect(alpha).toBeFocused();
  await press(page, "ArrowRight", "ArrowDown");
  const conv = focusedRow(page);
  await expect(conv).toHaveAttribute("aria-level", "3");
  await expect(conv).toHaveAttribute("aria-posinset", "2");
  await press(page, "Space");
  await expect(conv).toHaveAttribute("aria-checked", "false");
  await expect(alpha).toHaveAttribute("aria-checked", "mixed");
  await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");

  // Left goes to the project and then closes it; Home goes to the top; Enter opens a project.
  await press(page, "ArrowLeft");
  await expect(alpha).toBeFocused();
  await press(page, "ArrowLeft");
  await expect(alpha).toHaveAttribute("aria-expanded", "false");
  await press(page, "Home");
  await expect(focusedRow(page)).toHaveAttribute("aria-label", /^Code 模式，9 个对话/);
  await press(page, "ArrowDown", "Enter");
  const first = tree.getByRole("treeitem", { name: "无项目对话，3 个对话" });
  await expect(first).toBeFocused();
  await expect(first).toHaveAttribute("aria-expanded", "true");
  await expect(tree.locator('[tabindex="0"]')).toHaveCount(1);

  // Out of the tree to 全选 and the export.
  await press(page, "Tab");
  await expect(page.getByRole("checkbox", { name: "全选" })).toBeFocused();
  await press(page, "Tab");
  await expect(page.locator("#do-export")).toBeFocused();
  await server.answer({ path: path.join(server.home, "pack.zip") });
  await press(page, "Enter");
  await expectView(page, "done");
  await expect(page.locator("#done-title")).toHaveText("导出完成");
  await expect(page.locator("#done-title")).toBeFocused();
  await expect(announced(page)).toHaveText(/^导出完成。.*pack\.zip。8 个对话/);
});

test("every box has a name, and the keys go on from a box clicked", async ({ page }) => {
  await page.locator('.card[data-app="claude"]').click();
  await page.locator("#act-export").click();
  await page.locator(".proj", { hasText: "alpha" }).click();
  for (const name of ["全选", "Code 模式的全部对话", "项目 alpha 的全部对话", "项目 beta 的全部对话", "Fix the flaky test in CI"]) {
    await expect(page.getByRole("checkbox", { name, exact: true })).toBeChecked();
  }
  await page.getByRole("checkbox", { name: "Fix the flaky test in CI" }).uncheck();
  await expect(page.getByRole("checkbox", { name: "项目 alpha 的全部对话" })).not.toBeChecked();
  // The keys go on from a box clicked with the mouse: Space ticks it once, Down moves on.
  await press(page, "Space");
  await expect(page.getByRole("checkbox", { name: "项目 alpha 的全部对话" })).toBeChecked();
  await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
  await press(page, "ArrowDown");
  await expect(focusedRow(page)).toHaveAttribute("aria-label", /^<img src=x/);
  // A search says how many it found.
  await page.locator("#search").fill("flaky");
  await expect(announced(page)).toHaveText("找到 1 个对话");
  // Down from the search goes into what it found, and on to the conversation.
  await press(page, "ArrowDown");
  await expect(focusedRow(page)).toContainText("Code 模式");
  await press(page, "ArrowDown", "ArrowDown");
  await expect(focusedRow(page)).toHaveAttribute("aria-label", /^Fix the flaky test in CI/);
});

test.describe("import", () => {
  test.use({ store: "packs" });

  test("import and its undo by keyboard, each view starting at its heading", async ({ page, server }) => {
    await press(page, "Tab", "Enter");
    await expectView(page, "choose");
    // Nothing here to export: the export is skipped on the way to the import.
    await expect(page.locator("#act-export")).toBeDisabled();
    await press(page, "Tab");
    await expect(page.locator("#act-import")).toBeFocused();
    await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
    await press(page, "Enter");
    await expectView(page, "guide");
    await expect(page.getByRole("heading", { name: /选一个新文件夹/ })).toBeFocused();
    await press(page, "Tab", "Tab");
    await expect(page.locator("#start-import")).toBeFocused();
    await press(page, "Enter");
    await expect(page.locator("#done-title")).toHaveText("导入完成");
    await expect(page.locator("#done-title")).toBeFocused();
    await expect(announced(page)).toHaveText(/^导入完成。共 \d+ 个对话/);

    await press(page, "Tab");
    await expect(page.getByRole("button", { name: "撤销这次导入" })).toBeFocused();
    await press(page, "Enter");
    await expect(page.locator("#done-title")).toHaveText("撤销这次导入？");
    await expect(page.locator("#done-title")).toBeFocused();
    await press(page, "Tab", "Tab");
    await expect(page.getByRole("button", { name: "确定撤销" })).toBeFocused();
    await press(page, "Enter");
    await expect(page.locator("#done-title")).toHaveText("已撤销这次导入");
    await expect(page.locator("#done-title")).toBeFocused();
    await expect(announced(page)).toHaveText(/^已撤销这次导入。/);

    // Back home, the focus on its first line.
    await press(page, "Tab", "Enter");
    await expectView(page, "home");
    await expect(page.locator("#v-home .lead")).toBeFocused();
  });
});

test("the ring is a progress bar, with a text while there is no total", async ({ page, server }) => {
  await server.emit("started", "export");
  await expectView(page, "work");
  await expect(page.locator("#work-title")).toBeFocused();
  const ring = page.getByRole("progressbar", { name: "正在导出…" });
  for (const [done, total, now, text] of [[0, 0, null, "正在准备…"], [3, 8, "37", null], [8, 8, "100", null]]) {
    await server.emit("progress", done, total);
    for (const [attribute, value] of [["aria-valuenow", now], ["aria-valuetext", text]]) {
      if (value === null) await expect(ring).not.toHaveAttribute(attribute);
      else await expect(ring).toHaveAttribute(attribute, value);
    }
  }
  await expect(ring).toHaveAttribute("aria-valuemin", "0");
  await expect(ring).toHaveAttribute("aria-valuemax", "100");
});

for (const scheme of ["light", "dark"]) {
  test(`the focus ring is not the colour of a ticked box, ${scheme}`, async ({ page }) => {
    await page.emulateMedia({ colorScheme: scheme });
    await page.locator('.card[data-app="claude"]').click();
    await page.locator("#act-export").click();
    await expect(page.locator("#all")).toBeChecked();
    await page.locator("#search").focus();
    await press(page, "Tab");
    await expect(focusedRow(page)).toHaveCount(1);
    const colours = await page.evaluate(() => {
      const rgb = (css) => css.match(/[\d.]+/g).slice(0, 3).map(Number);
      return {
        ring: rgb(getComputedStyle(document.activeElement).outlineColor),
        fill: rgb(getComputedStyle(document.querySelector("#tree .box:checked")).backgroundColor),
      };
    });
    const distance = Math.hypot(...colours.ring.map((v, i) => v - colours.fill[i]));
    expect(distance, `${colours.ring} against ${colours.fill}`).toBeGreaterThan(100);
  });
}

test.describe("several thousand conversations", () => {
  test.use({ store: "many" });

  test("a focused row scrolled out of the page leaves the focus in the tree, and the keys go on from it", async ({ page }) => {
    await page.locator('.card[data-app="claude"]').click();
    await page.locator("#act-export").click();
    await expect(page.locator("#count")).toHaveText("已选 3000 / 3000 个对话");
    await page.locator("#search").focus();
    await press(page, "Tab", "ArrowDown", "ArrowDown");
    await expect(focusedRow(page)).toHaveAttribute("aria-posinset", "2");
    await page.locator("#tree").evaluate((t) => { t.scrollTop = t.scrollHeight; });
    await expect(page.locator("#tree")).toBeFocused();
    await press(page, "ArrowDown");
    await expect(focusedRow(page)).toHaveAttribute("aria-posinset", "3");
    await expect(focusedRow(page)).toBeInViewport();
  });
});
