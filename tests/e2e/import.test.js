// The import flow, from the card's import action to the done view, on the real App and packs
// exported from another computer's sample stores (store "packs").
const fs = require("fs");
const path = require("path");
const { test, expect, views, expectView, doneButton } = require("./harness");

test.use({ store: "packs" });

const packOf = (server, name) => path.join(server.home, "packs", `${name}.zip`);

// Opens the app's card and picks the pack; the view the page ends on is left to the caller.
async function pickPack(page, server, app, pack) {
  await page.locator(`.card[data-app="${app}"]`).click();
  await expectView(page, "choose");
  await server.answer({ path: packOf(server, pack) });
  await page.locator("#act-import").click();
}

async function expectDone(page, { badge, title, sub }) {
  await expectView(page, "done");
  await expect(page.locator("#badge")).toHaveClass(new RegExp(`\\b${badge}\\b`));
  await expect(page.locator("#done-title")).toHaveText(title);
  if (sub !== undefined) await expect(page.locator("#done-sub")).toHaveText(sub);
}

test("a cancelled open dialog changes nothing; a pack of the other app is refused at pick", async ({ page, server }) => {
  await page.locator('.card[data-app="claude"]').click();
  await server.answer({ cancel: true });
  await page.locator("#act-import").click();
  await expect.poll(async () => (await server.dialogs()).length).toBe(1);
  await expectView(page, "choose");

  await server.answer({ path: packOf(server, "codex") });
  await page.locator("#act-import").click();
  await expectDone(page, { badge: "bad", title: "没法导入", sub: "这个压缩包是从 ChatGPT 导出的，请回到首页选对应的卡片。" });
  await expect(page.locator("#done-tiles .tile")).toHaveCount(0);
  const dialogs = await server.dialogs();
  expect(dialogs.map((d) => [d.kind, d.title])).toEqual([
    ["open", "选择要导入的聊天记录压缩包"],
    ["open", "选择要导入的聊天记录压缩包"],
  ]);
  await doneButton(page, "返回").click();
  await expectView(page, "choose");
  expect(await views(page)).toEqual(["home", "choose", "done", "choose"]);
});

test("codex-running keeps the plan: back to the guide, then retry once Codex has quit", async ({ page, server }) => {
  await server.codexRunning(true);
  await pickPack(page, server, "codex", "codex");
  await expectView(page, "guide");
  await expect(page.locator("#origin")).toHaveText(/^来自 Linux 电脑「ana-laptop」 · \d{4}-\d\d-\d\d \d\d:\d\d 导出$/);
  await expect(page.locator("#guide-tiles .tile")).toHaveText([
    "5个对话", /^\d+个项目文件夹$/, /^\d+个其他产出文件$/, /^\d+ (B|KB)总大小$/]);
  await expect(page.locator("#explain b").last()).toHaveText("ChatGPT");
  await expect(page.locator("#target")).toHaveText(path.join(server.home, "ChatGPT 对话迁移"));

  const target = path.join(server.home, "imported");
  await server.answer({ path: target });
  await page.locator("#change-target").click();
  await expect(page.locator("#target")).toHaveText(target);
  const folderDialog = (await server.dialogs()).at(-1);
  // The suggested folder does not exist yet: the dialog starts in its parent.
  expect([folderDialog.kind, folderDialog.folder]).toEqual(["folder", server.home]);

  await page.locator("#start-import").click();
  await expectDone(page, { badge: "warn", title: "请先退出 Codex" });
  await expect(page.locator("#done-sub")).toContainText("关掉之后点重试即可，不用重新选文件。");
  await doneButton(page, "返回").click();
  await expectView(page, "guide");
  await expect(page.locator("#target")).toHaveText(target);

  await page.locator("#start-import").click();
  await expectDone(page, { badge: "warn", title: "请先退出 Codex" });
  expect(fs.existsSync(target), "nothing is written while Codex runs").toBe(false);
  await server.codexRunning(false);
  await doneButton(page, "我已退出，重试").click();
  await expectDone(page, { badge: "ok", title: "导入完成", sub: `共 5 个对话，所有文件都在 ${target}` });
  expect(fs.existsSync(target)).toBe(true);
  // Codex was found before either refused job started: no work view in between.
  expect(await views(page)).toEqual(["home", "choose", "guide", "done", "guide", "done", "work", "done"]);
  // One open dialog and one folder dialog: the retry asked nothing again.
  expect((await server.dialogs()).map((d) => d.kind)).toEqual(["open", "folder"]);
});

test("a pack without this app's conversations is refused at once", async ({ page, server }) => {
  await pickPack(page, server, "claude", "unnamed");
  await expectDone(page, {
    badge: "bad", title: "没法导入",
    sub: "这个压缩包里没有 Claude 的聊天记录，没有可以导入的内容。请选一个用渡帆导出的压缩包。",
  });
  expect(await views(page)).toEqual(["home", "choose", "done"]);
  await doneButton(page, "返回").click();
  await expectView(page, "choose");
});

test("a finished import with its notes, then the same pack again brings nothing new", async ({ page, server }) => {
  await pickPack(page, server, "claude", "claude");
  await expectView(page, "guide");
  const target = path.join(server.home, "Claude 对话迁移");
  await expect(page.locator("#target")).toHaveText(target);
  await page.locator("#start-import").click();
  await expectDone(page, { badge: "ok", title: "导入完成", sub: `共 9 个对话，所有文件都在 ${target}` });
  const tiles = page.locator("#done-tiles .tile");
  await expect(tiles).toHaveText(["9个对话", /^\d+个项目文件夹$/, /^\d+个文件写入$/, "0个已存在"]);
  await expect(page.locator("#done-note")).toHaveText(
    "在对话的新项目文件夹里运行 claude --resume，就能看到导入的对话并接着聊。");
  expect(fs.existsSync(path.join(server.home, ".claude", "projects"))).toBe(true);
  await doneButton(page, "打开文件夹").click();
  await expect.poll(() => server.revealed()).toEqual([target]);
  await doneButton(page, "完成").click();
  await expectView(page, "home");
  await expect(page.locator('.card[data-app="claude"] .status')).toHaveText(/^9 个对话 · /);

  await pickPack(page, server, "claude", "claude");
  await expectView(page, "guide");
  // The earlier import's folder is suggested again, so its decisions are re-used.
  await expect(page.locator("#target")).toHaveText(target);
  await page.locator("#start-import").click();
  await expectDone(page, { badge: "ok", title: "已经是最新的了", sub: "压缩包里的内容这台电脑上都已经有了。" });
  await expect(tiles.nth(2)).toHaveText("0个文件写入");
});

// Every note an import can bring, from a result the page is handed directly.
test("the notes of an import in their order, line breaks kept", async ({ page }) => {
  await page.evaluate(() => startJob("import", async () => ({
    result: { sessions: 2, added: 3, updated: 1, skipped: 4, kept: 2, removed: 1, listed: 0, target: "/t",
      backupDir: "/b", note: "第一行\n第二行" },
  })));
  await expectDone(page, { badge: "ok", title: "导入完成", sub: "共 2 个对话，所有文件都在 /t" });
  await expect(page.locator("#done-tiles .tile")).toHaveText(["2个对话", "0个项目文件夹", "4个文件写入", "4个已存在"]);
  await expect(page.locator("#done-note")).toHaveText(
    "第一行\n第二行\n" +
    "2 个文件和文件夹里已有的同名文件内容不同，两份都保留了，导入的那份文件名后面带「(导入)」。\n" +
    "1 个对话在这台电脑上已经被你移除过，没有再导入。\n" +
    "改动前的文件已备份到 /b");
  expect(await page.locator("#done-note").evaluate((n) => getComputedStyle(n).whiteSpace)).toMatch(/^pre/);
});
