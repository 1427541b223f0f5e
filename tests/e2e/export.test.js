// The export flow, from the home page's cards to the done view, on the real App.
const fs = require("fs");
const path = require("path");
const { test, expect, view, views, expectView, doneButton } = require("./harness");

const card = (page, app) => page.locator(`.card[data-app="${app}"]`);

async function openPick(page, app) {
  await card(page, app).click();
  await expectView(page, "choose");
  await page.locator("#act-export").click();
  await expectView(page, "pick");
}

test.describe("sample store", () => {
  test("the cards and the choose line show each app's statistics", async ({ page }) => {
    for (const [app, sessions] of [["claude", 9], ["codex", 5]]) {
      const status = card(page, app).locator(".status");
      await expect(status).toHaveText(new RegExp(`^${sessions} 个对话 · (记录|连同项目文件夹约) \\d+ (B|KB|MB)$`));
      await expect(status).toHaveClass(/\bhas\b/);
    }
    await card(page, "codex").click();
    await expect(page.locator("#choose-name")).toHaveText("ChatGPT");
    await expect(page.locator("#choose-line")).toHaveText(/^Codex 模式 · 本机 5 个对话，(聊天记录共|连同项目文件夹共约) \d+ (B|KB|MB)$/);
    await expect(page.locator("body")).toHaveAttribute("data-accent", "codex");
  });

  test("export from card to done view, then reveal and back home", async ({ page, server }) => {
    fs.mkdirSync(path.join(server.home, "out"));
    await server.answer({ path: path.join(server.home, "out", "mine") });
    await openPick(page, "claude");
    await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
    await expect(page.locator("#pick-note")).toContainText("只列出 Code 模式的本地对话");

    // Untick one conversation; only the others travel.
    await page.locator(".proj", { hasText: "gamma-service" }).click();
    await page.locator(".conv", { hasText: "Deploy script for gamma" }).locator("input").uncheck();
    await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
    await page.locator("#do-export").click();

    await expectView(page, "done");
    const pack = path.join(server.home, "out", "mine.zip");
    await expect(page.locator("#done-title")).toHaveText("导出完成");
    await expect(page.locator("#done-sub")).toHaveText(pack);
    const tiles = page.locator("#done-tiles .tile");
    await expect(tiles).toHaveText([/^8个对话$/, /^2个项目文件夹$/, /^\d+ (B|KB)压缩包大小$/]);
    const size = fs.statSync(pack).size;
    expect(size).toBeGreaterThan(0);
    await expect(tiles.nth(2).locator("b")).toHaveText(await page.evaluate((n) => fmt(n), size));
    // Home, home/Desktop and home/Documents are too broad to pack: the first two are named.
    const h = server.home;
    await expect(page.locator("#done-note")).toHaveText(
      "1 个你已经移除的对话没有打包。\n" +
        `有对话直接开在 ${h}、${h}/Desktop 等大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。\n` +
        "node_modules、.venv 这类依赖文件夹没有打包，在新电脑上重新安装依赖即可。");
    expect(await views(page)).toEqual(["home", "choose", "pick", "work", "done"]);

    const [dialog] = await server.dialogs();
    expect(dialog.kind).toBe("save");
    expect(dialog.title).toBe("导出到哪里？");
    expect(dialog.folder).toBe(path.join(server.home, "Desktop"));
    expect(dialog.name).toMatch(/^Claude-.+\.zip$/);

    await doneButton(page, "在文件夹中显示").click();
    await expect.poll(() => server.revealed()).toEqual([pack]);
    await doneButton(page, "完成").click();
    await expectView(page, "home");
  });

  test("a cancelled save dialog goes back to choose and never shows work", async ({ page, server }) => {
    await server.answer({ cancel: true });
    await openPick(page, "claude");
    await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
    await page.locator("#do-export").click();
    await expectView(page, "choose");
    expect(await views(page)).toEqual(["home", "choose", "pick", "choose"]);
    expect(await server.dialogs()).toHaveLength(1);
  });

  test("while the save dialog is open the page stays where it was", async ({ page, server }) => {
    fs.mkdirSync(path.join(server.home, "out"));
    await server.answer({ hold: true, path: path.join(server.home, "out", "held.zip") });
    await openPick(page, "codex");
    await page.locator("#do-export").click();
    await expect.poll(async () => (await server.dialogs()).length).toBe(1);
    await expectView(page, "pick");
    // A second click while the first export waits for its dialog starts nothing.
    await page.locator("#do-export").click();
    await server.release();
    await expectView(page, "done");
    await expect(page.locator("#done-title")).toHaveText("导出完成");
    expect(await server.dialogs()).toHaveLength(1);
  });

  test("a failing dialog ends in the cross with its text; back, the picks are kept", async ({ page, server }) => {
    await server.answer({ error: "选中的位置不在这台电脑的磁盘上" });
    await openPick(page, "claude");
    await page.locator(".proj", { hasText: "gamma-service" }).click();
    await page.locator(".conv", { hasText: "Deploy script for gamma" }).locator("input").uncheck();
    await page.locator("#do-export").click();
    await expectView(page, "done");
    await expect(page.locator("#badge")).toHaveClass(/\bbad\b/);
    await expect(page.locator("#done-title")).toHaveText("没有完成");
    await expect(page.locator("#done-sub")).toHaveText("选中的位置不在这台电脑的磁盘上");
    await doneButton(page, "返回").click();
    await expectView(page, "pick");
    await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");
    await expect(page.locator(".conv", { hasText: "Deploy script for gamma" }).locator("input")).not.toBeChecked();
  });

  test("Escape goes back from choose and from pick only with an empty search", async ({ page }) => {
    await openPick(page, "claude");
    await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
    await page.locator("#search").fill("alpha");
    await page.locator("#search").press("Escape");
    await expect(page.locator("#search")).toHaveValue("alpha");
    await expectView(page, "pick");
    await page.locator("#search").fill("");
    await page.keyboard.press("Escape");
    await expectView(page, "choose");
    await page.keyboard.press("Escape");
    await expectView(page, "home");
    await page.keyboard.press("Escape");
    await expectView(page, "home");
  });
});

test.describe("a list that cannot be shown", () => {
  test.use({ store: "unlisted" });

  test("exports everything at once, without a tree", async ({ page, server }) => {
    fs.mkdirSync(path.join(server.home, "out"));
    await server.answer({ path: path.join(server.home, "out", "all.zip") });
    await card(page, "codex").click();
    await page.locator("#act-export").click();
    await expectView(page, "done");
    expect(await views(page)).toEqual(["home", "choose", "pick", "work", "done"]);
    await expect(page.locator("#done-title")).toHaveText("导出完成");
    await expect(page.locator("#done-tiles .tile").first()).toHaveText("2个对话");
    expect(await page.locator("#tree .conv, #tree .proj").count()).toBe(0);
    expect(fs.existsSync(path.join(server.home, "out", "all.zip"))).toBe(true);
  });
});

test.describe("nothing on this computer", () => {
  test.use({ store: "none" });

  test("cards say so and export is not offered", async ({ page, server }) => {
    for (const app of ["claude", "codex"]) {
      await expect(card(page, app).locator(".status")).toHaveText("这台电脑上还没有记录");
      await expect(card(page, app).locator(".status")).not.toHaveClass(/\bhas\b/);
    }
    await card(page, "claude").click();
    await expect(page.locator("#choose-line")).toHaveText("Claude Code 模式 · 本机还没有记录，可以直接导入");
    const exportAction = page.locator("#act-export");
    await expect(exportAction).toBeDisabled();
    await expect(exportAction.locator(".desc")).toHaveText("这台电脑上还没有 Claude 的对话，没有可以导出的内容。");
    await exportAction.click({ force: true });
    await expectView(page, "choose");
    expect(await server.dialogs()).toHaveLength(0);
    // Importing is still offered.
    await expect(page.locator("#act-import")).toBeEnabled();
  });
});
