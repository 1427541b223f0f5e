// What the page says when something goes wrong or needs the user, and how its notes and
// buttons look: plain words instead of system text, refusals that stay put, routine notes
// apart from warnings.
const fs = require("fs");
const path = require("path");
const { test, expect, views, expectView, doneButton } = require("./harness");

const card = (page, app) => page.locator(`.card[data-app="${app}"]`);

async function openChoose(page, app) {
  await card(page, app).click();
  await expectView(page, "choose");
}

// A copy of packs/claude.zip whose manifest's data is damaged.
function damagedPack(server) {
  const bytes = fs.readFileSync(path.join(server.home, "packs", "claude.zip"));
  let at = bytes.indexOf("PK\x03\x04");
  while (bytes.toString("utf8", at + 30, at + 30 + 13) !== "ferrylog.json") at = bytes.indexOf("PK\x03\x04", at + 4);
  const data = at + 30 + bytes.readUInt16LE(at + 26) + bytes.readUInt16LE(at + 28);
  for (let i = data; i < data + 8; i++) bytes[i] ^= 0xff;
  const out = path.join(server.home, "damaged.zip");
  fs.writeFileSync(out, bytes);
  return out;
}

// Each failure: the dialog's answer, the buttons that lead to it from the Claude card, and what
// the done view then says.
const toExport = ["#act-export", "#do-export"], toImport = ["#act-import"];
const failures = [
  {
    name: "an export into a folder that is gone", store: "sample", clicks: toExport,
    answer: (server) => ({ path: path.join(server.home, "gone", "pack.zip") }),
    title: "没有完成",
    sub: "保存压缩包的文件夹已经不在了，可能被删掉、改了名或者所在的磁盘拔掉了。请重新导出，选一个还在的文件夹。",
  },
  {
    name: "a pack that is gone", store: "packs", clicks: toImport,
    answer: (server) => ({ path: path.join(server.home, "packs", "moved-away.zip") }),
    title: "没法导入", sub: "找不到这个压缩包了，它可能被移走或删掉了。请重新选择压缩包。",
  },
  {
    name: "a damaged pack", store: "packs", clicks: toImport,
    answer: (server) => ({ path: damagedPack(server) }),
    title: "没法导入", sub: "这个文件不是有效的渡帆压缩包，或者已经损坏了。请在原来的电脑上重新导出一份。",
  },
  {
    name: "a file dialog that fails", store: "packs", clicks: toImport,
    answer: () => ({ error: "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: The name is not activatable" }),
    title: "没法导入", sub: "没能打开选择文件的窗口。请再试一次。",
  },
];

for (const f of failures) {
  test.describe(() => {
    test.use({ store: f.store });

    test(`${f.name}: said in plain words`, async ({ page, server }) => {
      await server.answer(f.answer(server));
      await openChoose(page, "claude");
      for (const button of f.clicks) await page.locator(button).click();
      await expectView(page, "done");
      await expect(page.locator("#done-title")).toHaveText(f.title);
      await expect(page.locator("#done-sub")).toHaveText(f.sub);
      const shown = await page.locator("#v-done").innerText();
      expect(shown).not.toContain("tidewell-tmp");
      expect(shown, "no system text in English").not.toMatch(/[A-Za-z]{3,}/);
    });
  });
}

test.describe("packs", () => {
  test.use({ store: "packs" });

  // The check runs before the job, so the page stays on the refusal while Codex still runs.
  test("a refusal while Codex runs names the process and stays put on retry", async ({ page, server }) => {
    await openChoose(page, "codex");
    await server.answer({ path: path.join(server.home, "packs", "codex.zip") });
    await page.locator("#act-import").click();
    await expectView(page, "guide");
    await server.codexRunning(true);
    await page.locator("#start-import").click();
    await expectView(page, "done");
    await expect(page.locator("#done-title")).toHaveText("请先退出 Codex");
    await expect(page.locator("#done-sub")).toHaveText(
      "导入时要把对话登记进 Codex 的列表，需要先完全退出 Codex：桌面版要彻底退出，不只是关掉窗口，" +
        "VS Code 里的 Codex 插件也要关掉。关掉之后点重试即可，不用重新选文件。");
    await expect(page.locator("#done-note")).toHaveText("还在运行的是：codex (pid 4242: codex app-server)");

    await doneButton(page, "我已退出，重试").click();
    await expect(page.locator("#done-note")).toHaveText(
      "刚才又查了一次，Codex 还在运行。\n还在运行的是：codex (pid 4242: codex app-server)");
    expect(await views(page)).toEqual(["home", "choose", "guide", "done"]);

    await server.codexRunning(false);
    await doneButton(page, "我已退出，重试").click();
    await expect(page.locator("#done-title")).toHaveText("导入完成");
    expect(await views(page)).toEqual(["home", "choose", "guide", "done", "work", "done"]);
  });
});

test.describe("empty store", () => {
  test.use({ store: "empty" });

  test("an export's notes: dependency folders only when some were left out", async ({ page }) => {
    const notesOf = async (result) => {
      await page.evaluate((r) => showExported(r), result);
      return page.locator("#done-note").textContent();
    };
    const deps = "node_modules、.venv 这类依赖文件夹没有打包，在新电脑上重新安装依赖即可。";
    const cases = [
      [{ path: "/p.zip" }, ""],
      [{ path: "/p.zip", skippedDeps: 3 }, deps],
      [{ path: "/p.zip", skippedFolders: ["/home/ana"] }, "有对话直接开在 /home/ana 这类大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。"],
      [{ path: "/p.zip", skippedFolders: ["/a", "/b", "/c"] }, "有对话直接开在 /a、/b 等大文件夹里，整个文件夹没有打包，需要的文件请自己拷过去。"],
    ];
    for (const [result, want] of cases) expect(await notesOf(result)).toBe(want);
  });

  test("routine notes of a success are plain, warnings orange, a confirm that cannot be undone red", async ({ page }) => {
    const colour = (locator) => locator.evaluate((n) => getComputedStyle(n).color);
    const variable = (name) => page.evaluate((v) => {
      const probe = document.createElement("span");
      probe.style.color = `var(${v})`;
      document.body.appendChild(probe);
      const c = getComputedStyle(probe).color;
      probe.remove();
      return c;
    }, name);
    const lines = page.locator("#done-note span");
    const cases = [
      [() => showExported({ path: "/p.zip", removed: 1, unreadable: 2, skippedDeps: 1 }),
        [[/已经移除/, "--sub"], [/无法读取/, "--warn"], [/node_modules/, "--sub"]]],
      [() => showImported({ sessions: 1, added: 1, target: "/t", note: "在对话的新项目文件夹里运行 claude --resume，就能看到导入的对话并接着聊。" }),
        [[/claude --resume/, "--sub"]]],
      [() => showImported({ sessions: 1, added: 1, target: "/t", note: "记录已导入，但没能登记到 Codex 侧边栏（x）。", noteWarns: true, backupDir: "/b" }),
        [[/没能登记/, "--warn"], [/已备份/, "--sub"]]],
    ];
    for (const [show, want] of cases) {
      await page.evaluate(show);
      await expect(lines).toHaveText(want.map(([text]) => text));
      for (const [i, [, v]] of want.entries()) expect(await colour(lines.nth(i))).toBe(await variable(v));
    }

    await page.evaluate(() => confirmUndo());
    const confirm = doneButton(page, "确定撤销");
    await expect(confirm).toHaveClass(/\bdanger\b/);
    expect(await confirm.evaluate((n) => getComputedStyle(n).backgroundColor)).toBe(await variable("--bad-fill"));
  });

  test("with less motion asked for, the spinner stands still; without a total no share is shown", async ({ page, server }) => {
    await page.emulateMedia({ reducedMotion: "reduce" });
    await server.emit("started", "export");
    await expectView(page, "work");
    await server.emit("progress", 0, 0);
    await expect(page.locator("#ring")).toHaveClass(/\bspin\b/);
    await expect(page.locator("#pct")).toBeHidden();
    expect(await page.locator("#ring .spinner").evaluate((n) => getComputedStyle(n).animationName)).toBe("none");
    await server.emit("progress", 1, 4);
    await expect(page.locator("#pct")).toHaveText("25");
    await expect(page.locator("#pct")).toBeVisible();
  });

  test("the page's font is the system's, with Noto CJK next", async ({ page }) => {
    const family = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
    expect(family.split(",").slice(0, 2).map((f) => f.trim())).toEqual(["system-ui", '"Noto Sans CJK SC"']);
  });
});
