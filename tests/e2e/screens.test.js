// Screenshots of every view, light and dark, kept as artifacts of the run
// (OUT/screenshots/VIEW-SCHEME.png); each is taken once its view shows what it should.
const fs = require("fs");
const path = require("path");
const { test, expect, expectView, doneButton, keepScreenshot } = require("./harness");

for (const scheme of ["light", "dark"]) {
  test(`export views, ${scheme}`, async ({ page, server }) => {
    const motion = () => page.locator("#v-home").evaluate((v) => getComputedStyle(v).transitionDuration);
    await page.emulateMedia({ colorScheme: scheme });
    expect(await motion()).toBe("0.28s, 0.32s, 0s");
    // Reduced motion: each view is whole the moment it is on.
    await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
    expect(await motion()).toBe("0s");
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    expect(bg).toBe(scheme === "light" ? "rgb(247, 245, 241)" : "rgb(22, 20, 18)");

    await expect(page.locator('.card[data-app="claude"] .status')).toHaveText(/个对话/);
    await expect(page.locator('.card[data-app="codex"] .status')).toHaveText(/个对话/);
    await keepScreenshot(page, `home-${scheme}`);

    await page.locator('.card[data-app="claude"]').click();
    await expectView(page, "choose");
    await keepScreenshot(page, `choose-${scheme}`);

    await page.locator("#act-export").click();
    await page.locator(".proj", { hasText: "alpha" }).click();
    await page.locator(".conv", { hasText: "Fix the flaky test" }).locator("input").uncheck();
    await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
    await expect(page.locator("#pick-size")).toHaveText(/^，约 \d/);
    await expect(page.locator(".proj .gsize")).toHaveText(Array(4).fill(/\d/));
    await keepScreenshot(page, `pick-${scheme}`);

    await page.locator("#search").fill("a");
    await expect(page.locator(".proj.open")).toHaveCount(4);
    await keepScreenshot(page, `pick-search-${scheme}`);
    await page.locator("#search").fill("");

    fs.mkdirSync(path.join(server.home, "out"));
    await server.answer({ path: path.join(server.home, "out", "pack.zip") });
    await page.locator("#do-export").click();
    await expect(page.locator("#done-title")).toHaveText("导出完成");
    await keepScreenshot(page, `done-${scheme}`);

    await doneButton(page, "完成").click();
    await page.locator('.card[data-app="claude"]').click();
    await server.answer({ error: "磁盘已满" });
    await page.locator("#act-export").click();
    await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
    await page.locator("#do-export").click();
    await expect(page.locator("#done-title")).toHaveText("没有完成");
    await keepScreenshot(page, `done-failed-${scheme}`);

    // The job's events alone turn the page to work.
    await server.emit("started", "export");
    await server.emit("progress", 0, 0);
    await expectView(page, "work");
    await keepScreenshot(page, `work-spinning-${scheme}`);
    await server.emit("progress", 3 * 2 ** 20, 8 * 2 ** 20);
    await expect(page.locator("#pct")).toHaveText("37");
    await keepScreenshot(page, `work-${scheme}`);
  });
}

// The import side, on packs exported from another computer's sample stores.
test.describe("import", () => {
  test.use({ store: "packs" });

  for (const scheme of ["light", "dark"]) {
    test(`import views, ${scheme}`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
      const pack = (name) => ({ path: path.join(server.home, "packs", `${name}.zip`) });
      const done = async (title, name) => {
        await expectView(page, "done");
        await expect(page.locator("#done-title")).toHaveText(title);
        await keepScreenshot(page, `import-${name}-${scheme}`);
      };
      // From choose: the pack picked and its import started at once.
      const importPack = async (name) => {
        await server.answer(pack(name));
        await page.locator("#act-import").click();
        await page.locator("#start-import").click();
      };

      await page.locator('.card[data-app="codex"]').click();
      await server.answer(pack("claude"));
      await page.locator("#act-import").click();
      await done("没法导入", "refused");
      await doneButton(page, "返回").click();

      await server.codexRunning(true);
      await server.answer(pack("codex"));
      await page.locator("#act-import").click();
      await expectView(page, "guide");
      await expect(page.locator("#origin")).toHaveText(/ana-laptop/);
      await keepScreenshot(page, `import-guide-${scheme}`);
      await page.locator("#start-import").click();
      await done("请先退出 Codex", "codex-running");
      await server.codexRunning(false);
      await doneButton(page, "我已退出，重试").click();
      await done("导入完成", "done");

      await doneButton(page, "完成").click();
      await page.locator('.card[data-app="claude"]').click();
      await server.answer(pack("unnamed"));
      await page.locator("#act-import").click();
      await done("没法导入", "no-conversations");

      await doneButton(page, "返回").click();
      await importPack("claude");
      await done("导入完成", "done-claude");
      await doneButton(page, "完成").click();
      await page.locator('.card[data-app="claude"]').click();
      await importPack("claude");
      await done("已经是最新的了", "nothing-new");

      await server.emit("started", "import");
      await server.emit("progress", 5 * 2 ** 20, 8 * 2 ** 20);
      await expectView(page, "work");
      await expect(page.locator("#work-title")).toHaveText("正在导入…");
      await expect(page.locator("#pct")).toHaveText("62");
      await keepScreenshot(page, `import-work-${scheme}`);
    });
  }
});

// The move of a project folder, on projects of both apps.
test.describe("move", () => {
  test.use({ store: "moving" });

  for (const scheme of ["light", "dark"]) {
    test(`move views, ${scheme}`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
      const home = server.home;
      const shot = async (name) => keepScreenshot(page, `move-${name}-${scheme}`);
      const done = async (title, name) => {
        await expectView(page, "done");
        await expect(page.locator("#done-title")).toHaveText(title);
        await shot(name);
      };
      const pick = async (folder, answer) => {
        await server.answer({ path: path.join(home, answer) });
        await page.locator(".move-proj", { has: page.getByText(path.join(home, folder), { exact: true }) }).click();
        await expectView(page, "move-confirm");
      };

      await page.locator("#act-move").click();
      await expect(page.locator(".move-proj")).toHaveCount(3);
      await shot("list");

      await pick("code/app", "taken");
      await expect(page.locator("#move-refusal")).toContainText("已经有一个文件夹");
      await shot("refused");

      await server.answer({ path: path.join(home, "work") });
      await page.locator("#move-change").click();
      await expect(page.locator("#move-tiles .tile")).toHaveText(["2个 Claude 对话", "1个 ChatGPT 对话"]);
      await shot("confirm");

      await server.codexRunning(true);
      await page.locator("#move-start").click();
      await done("请先退出 Codex", "codex-running");
      await server.codexRunning(false);
      await doneButton(page, "我已退出，重试").click();
      await done("移动完成", "done");
      await doneButton(page, "撤销这次移动").click();
      await done("撤销这次移动？", "undo-confirm");
      await doneButton(page, "确定撤销").click();
      await done("已撤销这次移动", "undone");

      await server.emit("started", "move");
      await expectView(page, "work");
      await page.evaluate(() => { startJob("move", () => new Promise(() => {})); });
      await expect(page.locator("#work-title")).toHaveText("正在移动…");
      await shot("work");
    });
  }
});

// An import cut off: the home page offering it, the list of imports, the question before
// closing, a canceled import and its undo.
test.describe("unfinished", () => {
  test.use({ store: "cut-off" });

  for (const scheme of ["light", "dark"]) {
    test(`unfinished import views, ${scheme}`, async ({ page, server }) => {
      await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
      await expect(page.locator("#resume")).toBeVisible();
      await keepScreenshot(page, `home-resume-${scheme}`);

      await page.getByRole("button", { name: "导入记录" }).click();
      await expect(page.locator("#history .hrow")).toHaveCount(1);
      await keepScreenshot(page, `history-${scheme}`);
      await page.keyboard.press("Escape");

      await server.hold(1);
      await page.locator("#resume-go").click();
      await expect(page.locator("#pct")).toHaveText("100");
      await expect(page.locator("#cancel-job")).toBeVisible();
      await keepScreenshot(page, `work-cancel-${scheme}`);
      await server.emit("closeAsked");
      await expect(page.locator("#close-ask")).toBeVisible();
      await keepScreenshot(page, `work-close-ask-${scheme}`);
      await page.getByRole("button", { name: "继续任务" }).click();
      await page.locator("#cancel-job").click();
      await expect(page.locator("#cancel-job")).toHaveText("正在取消…");
      await server.release();
      await expect(page.locator("#done-title")).toHaveText("已取消导入");
      await keepScreenshot(page, `import-canceled-${scheme}`);

      await doneButton(page, "撤销已放好的内容").click();
      await expect(page.locator("#done-title")).toHaveText("已撤销这次导入");
      await expect(page.locator("#done-note")).not.toBeEmpty();
      await keepScreenshot(page, `undone-${scheme}`);
    });
  }
});
