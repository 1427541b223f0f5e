// Moving a project folder from the home page: the project picked from both apps' projects,
// its new place from the folder dialog, the confirm view's dry run, the move on the real App
// and its undo (store "moving").
const fs = require("fs");
const path = require("path");
const { test, expect, views, expectView, doneButton } = require("./harness");

test.use({ store: "moving" });

// Claude Code's project folder for a working folder.
const projectName = (folder) => fs.realpathSync(folder).replace(/[^a-zA-Z0-9]/g, "-");

// Every file below the folders, relative to home, with its content; backups left out.
function snapshot(home, folders) {
  const out = {};
  for (const folder of folders) {
    const dir = path.join(home, folder);
    if (!fs.existsSync(dir)) continue;
    for (const f of fs.readdirSync(dir, { recursive: true })) {
      const full = path.join(dir, f);
      if (fs.statSync(full).isFile()) out[path.join(folder, f)] = fs.readFileSync(full, "utf8");
    }
  }
  return out;
}
const STORE_FOLDERS = ["code", "work", "taken", "old", "new", ".claude/projects", ".codex/sessions"];

const re = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const projectButton = (page, folder) => page.locator(".move-proj", { has: page.getByText(folder, { exact: true }) });

// From home: the move's list, the project picked and the dialog answered with answer.
async function pickProject(page, server, from, answer) {
  await page.locator("#act-move").click();
  await expectView(page, "move");
  await expect(page.locator("#move-heading")).toBeFocused();
  await server.answer({ path: answer });
  await projectButton(page, from).click();
  await expectView(page, "move-confirm");
  await expect(page.locator("#move-confirm-heading")).toBeFocused();
}

async function expectDone(page, badge, title) {
  await expectView(page, "done");
  await expect(page.locator("#badge")).toHaveClass(new RegExp(`\\b${badge}\\b`));
  await expect(page.locator("#done-title")).toHaveText(title);
  await expect(page.locator("#done-title")).toBeFocused();
}

// Moves code/app into the empty folder work, as the user does it, up to the done view.
async function moveAppIntoWork(page, server) {
  const home = server.home;
  await pickProject(page, server, path.join(home, "code/app"), path.join(home, "work"));
  const dialogs = await server.dialogs();
  expect(dialogs.map((d) => [d.kind, d.title, d.folder])).toEqual([
    ["folder", "把「app」移到哪个文件夹里？", path.join(home, "code")]]);
  await expect(page.locator("#move-from")).toHaveText(path.join(home, "code/app"));
  await expect(page.locator("#move-to")).toHaveText(path.join(home, "work/app"));
  await expect(page.locator("#move-tiles .tile")).toHaveText(["2个 Claude 对话", "1个 ChatGPT 对话"]);
  await expect(page.locator("#move-what")).toContainText("整个挪到新位置");
  await expect(page.locator("#move-refusal")).toBeEmpty();
  await page.getByRole("button", { name: "开始移动" }).click();
  await expectDone(page, "ok", "移动完成");
  await expect(page.locator("#done-tiles .tile")).toHaveText(["3个对话", /^[1-9]\d*个记录文件改到新位置$/]);
}

test("the list names both apps' projects, folders moved away first, and answers the keyboard", async ({ page, server }) => {
  const home = server.home;
  await page.locator("#act-move").click();
  await expect(page.locator(".move-proj")).toHaveText([
    new RegExp(`^${re(home)}/old/site已不在原处Claude 1 个对话\\d{4}-`),
    new RegExp(`^${re(home)}/code/appClaude 2 个对话ChatGPT 1 个对话\\d{4}-`),
    new RegExp(`^${re(home)}/code/app2Claude 1 个对话\\d{4}-`),
  ]);
  // By keyboard: the first project, its confirm view, and Escape back out view by view.
  await expect(page.locator("#move-heading")).toBeFocused();
  await page.keyboard.press("Tab");
  await expect(page.locator(".move-proj").first()).toBeFocused();
  await server.answer({ path: path.join(home, "new/site") });
  await page.keyboard.press("Enter");
  await expectView(page, "move-confirm");
  await expect(page.locator("#move-confirm-heading")).toBeFocused();
  await expect(page.locator("#move-to")).toHaveText(path.join(home, "new/site"));
  await page.keyboard.press("Escape");
  await expectView(page, "move");
  await expect(page.locator("#move-heading")).toBeFocused();
  await page.keyboard.press("Escape");
  await expectView(page, "home");
});

test("the folder moves with both apps' history, and the list shows it at its new place", async ({ page, server }) => {
  const home = server.home;
  const app2Before = snapshot(home, ["code/app2", `.claude/projects/${projectName(path.join(home, "code/app2"))}`]);
  await moveAppIntoWork(page, server);

  const moved = path.join(home, "work/app");
  expect(fs.existsSync(path.join(home, "code/app"))).toBe(false);
  expect(fs.readFileSync(path.join(moved, "main.py"), "utf8")).toBe("print('app')\n");
  const transcripts = fs.readdirSync(path.join(home, ".claude/projects", projectName(moved)));
  expect(transcripts.filter((f) => f.endsWith(".jsonl"))).toHaveLength(2);
  for (const f of transcripts) {
    const text = fs.readFileSync(path.join(home, ".claude/projects", projectName(moved), f), "utf8");
    expect(text).toContain(JSON.stringify(moved));
  }
  const rollouts = Object.values(snapshot(home, [".codex/sessions"]));
  expect(rollouts).toHaveLength(1);
  expect(rollouts[0]).toContain(JSON.stringify(moved));
  expect(rollouts[0]).not.toContain(JSON.stringify(path.join(home, "code/app")));
  // The sibling whose name starts the same stays as it was.
  expect(snapshot(home, ["code/app2", `.claude/projects/${projectName(path.join(home, "code/app2"))}`])).toEqual(app2Before);

  await doneButton(page, "完成").click();
  await expectView(page, "home");
  await page.locator("#act-move").click();
  await expect(projectButton(page, moved)).toHaveText(/Claude 2 个对话ChatGPT 1 个对话/);
  await expect(projectButton(page, path.join(home, "code/app"))).toHaveCount(0);
  await expect(projectButton(page, path.join(home, "code/app2"))).toHaveCount(1);
});

test("undo of the move puts the folder and its history back", async ({ page, server }) => {
  const home = server.home;
  const before = snapshot(home, STORE_FOLDERS);
  await moveAppIntoWork(page, server);
  expect(snapshot(home, STORE_FOLDERS)).not.toEqual(before);

  // Asked first; not undone, the move's done view again.
  await doneButton(page, "撤销这次移动").click();
  await expectDone(page, "warn", "撤销这次移动？");
  await expect(page.locator("#done-sub")).toContainText(`会回到 ${path.join(home, "code/app")}`);
  await doneButton(page, "不撤销").click();
  await expectDone(page, "ok", "移动完成");

  await doneButton(page, "撤销这次移动").click();
  await doneButton(page, "确定撤销").click();
  await expectDone(page, "ok", "已撤销这次移动");
  await expect(page.locator("#done-tiles .tile")).toHaveText([/^[1-9]\d*个文件还原$/, /^\d+个文件删除$/, "0个文件留着"]);
  expect(snapshot(home, STORE_FOLDERS)).toEqual(before);

  await doneButton(page, "完成").click();
  await page.locator("#act-move").click();
  await expect(projectButton(page, path.join(home, "code/app"))).toHaveText(/Claude 2 个对话ChatGPT 1 个对话/);
  await expect(projectButton(page, path.join(home, "work/app"))).toHaveCount(0);
});

// While Codex runs, the move and its undo are refused before they start, naming the process,
// and a retry while it still runs stays on the refusal.
test("the move and its undo wait for Codex to be quit, naming it", async ({ page, server }) => {
  const home = server.home;
  const before = snapshot(home, STORE_FOLDERS);
  const refusedTwice = async (start, stillRefused) => {
    await server.codexRunning(true);
    const seen = (await views(page)).length;
    await start();
    await expectDone(page, "warn", "请先退出 Codex");
    await expect(page.locator("#done-note")).toHaveText("还在运行的是：codex (pid 4242: codex app-server)");
    await doneButton(page, "我已退出，重试").click();
    await expect(page.locator("#done-note")).toHaveText(
      "刚才又查了一次，Codex 还在运行。\n还在运行的是：codex (pid 4242: codex app-server)");
    expect((await views(page)).slice(seen)).not.toContain("work");
    await stillRefused();
    await server.codexRunning(false);
    await doneButton(page, "我已退出，重试").click();
  };

  await pickProject(page, server, path.join(home, "code/app"), path.join(home, "work"));
  await refusedTwice(() => page.getByRole("button", { name: "开始移动" }).click(),
    () => expect(snapshot(home, STORE_FOLDERS)).toEqual(before));
  await expectDone(page, "ok", "移动完成");

  const moved = snapshot(home, STORE_FOLDERS);
  await doneButton(page, "撤销这次移动").click();
  await refusedTwice(() => doneButton(page, "确定撤销").click(),
    () => expect(snapshot(home, STORE_FOLDERS)).toEqual(moved));
  await expectDone(page, "ok", "已撤销这次移动");
  expect(snapshot(home, STORE_FOLDERS)).toEqual(before);
});

test("undo after the conversation went on in the new place brings its new turn back", async ({ page, server }) => {
  const home = server.home;
  await moveAppIntoWork(page, server);
  const moved = path.join(home, ".claude/projects", projectName(path.join(home, "work/app")));
  const transcript = fs.readdirSync(moved).find((f) => f.endsWith(".jsonl"));
  const turn = { type: "user", cwd: path.join(home, "work/app"), message: { role: "user", content: "went on after the move" } };
  fs.appendFileSync(path.join(moved, transcript), JSON.stringify(turn) + "\n");

  await doneButton(page, "撤销这次移动").click();
  await doneButton(page, "确定撤销").click();
  await expectDone(page, "ok", "已撤销这次移动");
  await expect(page.locator("#done-note")).toContainText("1 个对话记录文件在新位置接着聊过，新的内容也一起带回来了");
  const back = fs.readFileSync(path.join(home, ".claude/projects", projectName(path.join(home, "code/app")), transcript), "utf8");
  expect(back).toContain("went on after the move");
  expect(back).not.toContain(path.join(home, "work/app"));
});

// Moves that leave the folder where it is: one the user moved already, and one whose new place
// is taken (refused in plain words until the user asks for the history alone).
const historyOnly = [
  {
    name: "a folder moved already: its history follows it",
    from: "old/site", answer: "new/site", to: "new/site",
    title: "「site」现在在哪里？请选它现在的文件夹", start: "",
    what: "文件夹已经在新位置了", tiles: ["1个 Claude 对话", "0个 ChatGPT 对话"], conversations: 1,
  },
  {
    name: "both folders there: refused, then the history alone on request",
    from: "code/app", answer: "taken", to: "taken/app",
    title: "把「app」移到哪个文件夹里？", start: "code",
    refusal: "已经有一个文件夹", what: "两个文件夹都原样不动", tiles: ["2个 Claude 对话", "1个 ChatGPT 对话"], conversations: 2,
  },
];

for (const c of historyOnly) {
  test(c.name, async ({ page, server }) => {
    const home = server.home;
    const from = path.join(home, c.from), to = path.join(home, c.to);
    const folders = snapshot(home, [c.from, c.to]);
    await pickProject(page, server, from, path.join(home, c.answer));
    const dialogs = await server.dialogs();
    expect(dialogs.map((d) => [d.title, d.folder])).toEqual([[c.title, path.join(home, c.start)]]);
    await expect(page.locator("#move-to")).toHaveText(to);
    const start = page.getByRole("button", { name: "开始移动" });
    if (c.refusal) {
      await expect(page.locator("#move-refusal")).toContainText(c.refusal);
      await expect(page.locator("#move-refusal")).toContainText("只移动对话记录");
      await expect(start).toBeDisabled();
      await page.getByRole("button", { name: "只移动对话记录" }).click();
      await expect(page.locator("#move-refusal")).toBeEmpty();
    } else {
      await expect(page.getByRole("button", { name: "只移动对话记录" })).toBeHidden();
    }
    await expect(page.locator("#move-what")).toContainText(c.what);
    await expect(page.locator("#move-tiles .tile")).toHaveText(c.tiles);
    await start.click();
    await expectDone(page, "ok", "移动完成");
    await expect(page.locator("#done-sub")).toHaveText(new RegExp(`^对话记录都已经在 ${re(to)} 了`));

    // The folders as they were; the Claude transcripts in the project folder of the new place.
    expect(snapshot(home, [c.from, c.to])).toEqual(folders);
    const moved = fs.readdirSync(path.join(home, ".claude/projects", projectName(to)));
    expect(moved.filter((f) => f.endsWith(".jsonl"))).toHaveLength(c.conversations);
  });
}
