// Undoing an import from its done view: the page asks first, then the real App takes the import
// back and the page tells what it removed, restored and left alone.
const fs = require("fs");
const path = require("path");
const { test, expect, expectView, doneButton } = require("./harness");

test.use({ store: "packs" });

// Every file below dir, relative paths; none when it is missing.
function files(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();
}

async function expectDone(page, badge, title) {
  await expectView(page, "done");
  await expect(page.locator("#badge")).toHaveClass(new RegExp(`\\b${badge}\\b`));
  await expect(page.locator("#done-title")).toHaveText(title);
}

test("undo asks first, and taken back the import leaves the store as it was", async ({ page, server }) => {
  const projects = path.join(server.home, ".claude", "projects");
  const before = files(projects);
  await page.locator('.card[data-app="claude"]').click();
  await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
  await page.locator("#act-import").click();
  await expectView(page, "guide");
  const target = path.join(server.home, "Claude 对话迁移");
  await page.locator("#start-import").click();
  await expectDone(page, "ok", "导入完成");
  expect(files(projects).length).toBeGreaterThan(before.length);

  // Asked, then not done: back to the import's done view, nothing changed.
  await doneButton(page, "撤销这次导入").click();
  await expectDone(page, "warn", "撤销这次导入？");
  await expect(page.locator("#done-sub")).toContainText("导入之后你改过的文件不会动");
  await doneButton(page, "不撤销").click();
  await expectDone(page, "ok", "导入完成");
  expect(fs.existsSync(target)).toBe(true);

  await doneButton(page, "撤销这次导入").click();
  await doneButton(page, "确定撤销").click();
  await expectDone(page, "ok", "已撤销这次导入");
  await expect(page.locator("#done-sub")).toHaveText("这台电脑又回到了导入之前的样子。");
  await expect(page.locator("#done-tiles .tile")).toHaveText([/^[1-9]\d*个文件删除$/, "0个文件还原", "0个文件留着"]);
  expect(fs.existsSync(target)).toBe(false);
  expect(files(projects)).toEqual(before);
  await doneButton(page, "完成").click();
  await expectView(page, "home");
});

// A report with files left alone, handed to the page directly: it never says the computer is as
// before.
test("what an undo left alone is listed under a warning", async ({ page }) => {
  await page.evaluate(() => startJob("undo", async () => ({
    report: { imports: ["20261216-101500"], removed: ["/a", "/b"], restored: ["/c"], folders: [],
      unchecked: ["/d：旧的导入记录没有校验值，没有删"], kept: [{ path: "/e", why: "导入写的文件在导入后改过，留着" }] },
  })));
  await expectDone(page, "warn", "已撤销这次导入");
  await expect(page.locator("#done-sub")).toHaveText("2 个文件没有撤销，还在这台电脑上，原因见下面。其余导入的内容都已撤销。");
  await expect(page.locator("#done-tiles .tile")).toHaveText(["2个文件删除", "1个文件还原", "2个文件留着"]);
  await expect(page.locator("#done-note")).toHaveText(
    "/e：导入写的文件在导入后改过，留着\n/d：旧的导入记录没有校验值，没有删");
});

test.describe("an import cut off, then imported again", () => {
  test.use({ store: "cut-off" });

  test("its undo takes back both runs and says so", async ({ page, server }) => {
    const projects = path.join(server.home, ".claude", "projects");
    const target = path.join(server.home, "Claude 对话迁移");
    expect(files(target).length, "the first run left files").toBeGreaterThan(0);
    await page.locator('.card[data-app="claude"]').click();
    await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
    await page.locator("#act-import").click();
    await page.locator("#start-import").click();
    await expectDone(page, "ok", "导入完成");
    expect(files(projects).length).toBeGreaterThan(0);

    await doneButton(page, "撤销这次导入").click();
    await doneButton(page, "确定撤销").click();
    await expectDone(page, "ok", "已撤销这次导入");
    await expect(page.locator("#done-note")).toHaveText("这次导入接着做完了之前中断的 1 次导入，它们写入的内容也一起撤销了。");
    await expect(page.locator("#done-sub")).toHaveText("这台电脑又回到了导入之前的样子。");
    expect(files(projects)).toEqual([]);
    expect(fs.existsSync(target)).toBe(false);
  });
});
