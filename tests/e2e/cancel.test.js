// Stopping a job: 取消 (or Escape) on the progress view, the question before the window closes
// during a job, and an import cut off offered again on the next start. The test program holds
// the job right after one of its progress events, so the cancel always lands while it runs.
const fs = require("fs");
const path = require("path");
const { test, expect, expectView, doneButton } = require("./harness");

// Every file below dir, relative paths; none when it is missing.
function files(dir) {
  if (!fs.existsSync(dir)) return [];
  return fs.readdirSync(dir, { recursive: true }).filter((f) => fs.statSync(path.join(dir, f)).isFile()).sort();
}

async function expectDone(page, title) {
  await expectView(page, "done");
  await expect(page.locator("#done-title")).toHaveText(title);
}

test("an export canceled writes no pack and keeps the selection", async ({ page, server }) => {
  const out = path.join(server.home, "out");
  fs.mkdirSync(out);
  await page.locator('.card[data-app="claude"]').click();
  await page.locator("#act-export").click();
  await page.locator(".proj", { hasText: "alpha" }).click();
  await page.locator(".conv", { hasText: "Fix the flaky test" }).locator("input").uncheck();
  await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
  await server.hold(0);
  await server.answer({ path: path.join(out, "pack.zip") });
  await page.locator("#do-export").click();
  await expectView(page, "work");
  const cancel = page.getByRole("button", { name: "取消", exact: true });
  await cancel.focus();
  await page.keyboard.press("Enter");
  await expect(page.locator("#cancel-job")).toHaveText("正在取消…");
  await server.release();
  await expectDone(page, "已取消导出");
  await expect(page.locator("#done-sub")).toHaveText("没有写出压缩包，这台电脑上的记录没有任何改动。");
  expect(files(out)).toEqual([]);
  await doneButton(page, "返回").click();
  await expectView(page, "pick");
  await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
});

test.describe("an import canceled", () => {
  test.use({ store: "packs" });

  // How the job is stopped, and what the user does next.
  const cases = [
    { stop: "the button", then: "继续导入", title: "导入完成", targetStays: true },
    { stop: "Escape", then: "撤销已放好的内容", title: "已撤销这次导入", targetStays: false },
  ];
  for (const c of cases) {
    test(`by ${c.stop} keeps what it put in place, then ${c.then}`, async ({ page, server }) => {
      const target = path.join(server.home, "Claude 对话迁移");
      await page.locator('.card[data-app="claude"]').click();
      await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
      await page.locator("#act-import").click();
      await expectView(page, "guide");
      // The last progress event: every entry is on its way, the listing not done yet.
      await server.hold(1);
      await page.locator("#start-import").click();
      await expect(page.locator("#pct")).toHaveText("100");
      if (c.stop === "Escape") await page.keyboard.press("Escape");
      else await page.locator("#cancel-job").click();
      await expect(page.locator("#cancel-job")).toHaveText("正在取消…");
      await server.release();
      await expectDone(page, "已取消导入");
      await expect(page.locator("#done-sub")).toHaveText("已经放好的文件先留着：接着导入会把剩下的做完，撤销会删掉已经放好的内容。");
      expect(files(target).length).toBeGreaterThan(0);

      await doneButton(page, c.then).click();
      await expectDone(page, c.title);
      expect(fs.existsSync(target)).toBe(c.targetStays);
    });
  }
});

test.describe("closing the window during a job", () => {
  test.use({ store: "packs" });

  test("asks first, and only closes when told to", async ({ page, server }) => {
    await page.locator('.card[data-app="claude"]').click();
    await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
    await page.locator("#act-import").click();
    await server.hold(1);
    await page.locator("#start-import").click();
    await expect(page.locator("#pct")).toHaveText("100");

    // What the window sends when its close button is pressed during a job.
    await server.emit("closeAsked");
    await expect(page.locator("#close-ask-text")).toHaveText("关闭窗口会取消正在进行的导入。");
    await expect(page.getByRole("button", { name: "继续任务" })).toBeFocused();
    await page.keyboard.press("Enter");
    await expect(page.locator("#close-ask")).toBeHidden();
    expect(await server.closed()).toBe(0);

    await server.emit("closeAsked");
    await page.getByRole("button", { name: "取消任务并关闭" }).click();
    await expect.poll(() => server.closed()).toBe(1);
    await server.release();
    await expectDone(page, "已取消导入");
  });
});

test.describe("an import cut off before", () => {
  test.use({ store: "cut-off" });

  const cases = [
    { button: "继续", title: "导入完成", targetStays: true },
    { button: "撤销", title: "已撤销这次导入", targetStays: false },
  ];
  for (const c of cases) {
    test(`is offered on the home page: ${c.button}`, async ({ page, server }) => {
      const target = path.join(server.home, "Claude 对话迁移");
      await expect(page.locator("#resume-title")).toHaveText("上次导入 Claude 的记录没有做完");
      await expect(page.locator("#resume-line")).toContainText(`claude.zip → ${target}`);
      await page.locator("#resume").getByRole("button", { name: c.button, exact: true }).click();
      await expectDone(page, c.title);
      expect(fs.existsSync(target)).toBe(c.targetStays);
      await doneButton(page, "完成").click();
      await expectView(page, "home");
      await expect(page.locator("#resume")).toBeHidden();
    });
  }

  test("cut off again, the undo of the later run says the earlier run's files are still here", async ({ page, server }) => {
    const target = path.join(server.home, "Claude 对话迁移");
    await server.hold(1);
    await page.locator("#resume").getByRole("button", { name: "继续", exact: true }).click();
    await expect(page.locator("#pct")).toHaveText("100");
    await page.locator("#cancel-job").click();
    await expect(page.locator("#cancel-job")).toHaveText("正在取消…");
    await server.release();
    await expectDone(page, "已取消导入");

    await doneButton(page, "撤销已放好的内容").click();
    await expectDone(page, "已撤销这次导入");
    await expect(page.locator("#badge")).toHaveClass(/\bwarn\b/);
    await expect(page.locator("#done-sub")).toHaveText("这次导入的内容都已撤销，但之前没做完的导入还留着一些内容。");
    await expect(page.locator("#done-note")).toHaveText("同一个压缩包还有 1 次没做完的导入，它们放好的内容还在，可以在导入记录里撤销。");
    expect(files(target).length).toBeGreaterThan(0);
    await doneButton(page, "完成").click();
    await expect(page.locator("#resume")).toBeVisible();
  });
});
