// The list of this computer's imports, from the home page: when, which pack, what came in, and
// whether it was undone; undo on each that still can be.
const fs = require("fs");
const path = require("path");
const { test, expect, expectView, doneButton } = require("./harness");

test.use({ store: "cut-off" });

const rows = (page) => page.locator("#history .hrow");

test("the history lists every import and undoes one from the list", async ({ page, server }) => {
  const target = path.join(server.home, "Claude 对话迁移");
  // The run that was cut off, finished by a second one.
  await page.locator("#resume").getByRole("button", { name: "继续", exact: true }).click();
  await expect(page.locator("#done-title")).toHaveText("导入完成");
  await doneButton(page, "完成").click();

  await page.getByRole("button", { name: "导入记录" }).click();
  await expectView(page, "history");
  await expect(rows(page)).toHaveCount(2);
  await expect(rows(page).locator(".hstate")).toHaveText(["已完成", "由后来的导入接着做完"]);
  await expect(rows(page).nth(0).locator(".hmain")).toContainText(`claude.zip → ${target}`);
  await expect(rows(page).nth(0).locator(".hmain")).toContainText(/9 个对话 · \d+ 个文件写入/);
  // Only the newer one is offered: the older is taken back with it.
  await expect(rows(page).nth(0).getByRole("button", { name: /^撤销 .+ 的这次导入$/ })).toHaveCount(1);
  await expect(rows(page).nth(1).getByRole("button")).toHaveCount(0);

  await rows(page).nth(0).getByRole("button").click();
  await expect(page.locator("#done-title")).toHaveText("已撤销这次导入");
  await expect(page.locator("#done-sub")).toHaveText("这台电脑又回到了导入之前的样子。");
  expect(fs.existsSync(target)).toBe(false);
  await doneButton(page, "完成").click();

  await page.getByRole("button", { name: "导入记录" }).click();
  await expect(rows(page).locator(".hstate")).toHaveText([/^已撤销 \d{4}-\d\d-\d\d \d\d:\d\d$/, /^已撤销 /]);
  await expect(page.locator("#history button")).toHaveCount(0);
  await page.keyboard.press("Escape");
  await expectView(page, "home");
});

test.describe("with no import", () => {
  test.use({ store: "empty" });

  test("the history says so", async ({ page }) => {
    await page.getByRole("button", { name: "导入记录" }).click();
    await expect(page.locator("#history")).toHaveText("这台电脑上还没有导入过。");
  });
});
