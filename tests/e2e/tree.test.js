// The conversation tree: grouping by mode and project, search, three-state boxes, "全选",
// counts, texts from the system shown as text, and a list of thousands.
const { test, expect, expectView } = require("./harness");

async function openPick(page, app) {
  await page.locator(`.card[data-app="${app}"]`).click();
  await page.locator("#act-export").click();
  await expectView(page, "pick");
  await expect(page.locator("#tree .mhead").first()).toBeVisible();
}

const modeHead = (page, text) => page.locator(".mhead", { hasText: text });
const project = (page, name) => page.locator(".proj").filter({ has: page.locator(".gname", { hasText: new RegExp(`^${name}$`) }) });
const shownRows = (page) => page.locator("#tree .conv:visible .t");
// Every conversation title in the tree, which has only the rows in view in the page: read
// while scrolling it from top to bottom, half a view at a time (each scroll draws its rows
// before the next frame).
const allTitles = (page) => page.locator("#tree").evaluate(async (tree) => {
  const titles = new Map();
  for (let y = 0; ; y += tree.clientHeight / 2) {
    tree.scrollTop = y;
    await new Promise(requestAnimationFrame);
    for (const row of tree.querySelectorAll(".conv")) titles.set(row.dataset.key, row.querySelector(".t").textContent);
    if (tree.scrollTop + tree.clientHeight >= tree.scrollHeight) break;
  }
  tree.scrollTop = 0;
  return [...titles.values()];
});
// "on", "off" or "mixed"
const boxState = (box) => box.evaluate((b) => (b.indeterminate ? "mixed" : b.checked ? "on" : "off"));

test("groups by mode, then by project, in the order of their newest conversation", async ({ page }) => {
  await openPick(page, "codex");
  await expect(page.locator(".mhead")).toHaveText([/^Codex 模式写代码4 个对话 · 3 个项目$/, /^Work 模式1 个对话 · 1 个项目$/]);
  await expect(page.locator(".proj:visible .gname")).toHaveText(["alpha", "delta", "无项目对话", "report"]);
  await expect(page.locator(".proj:visible .gcount")).toHaveText(["2", "1", "1", "1"]);
  await expect(project(page, "无项目对话").locator(".gfolder")).toHaveText("没有选文件夹时开的对话");
  await expect(page.locator("#pick-note")).toContainText("Codex 模式和 Work 模式的本地对话都会列出");

  // Nothing is open at first; a click opens a project, newest first, with dates and folders.
  await expect(shownRows(page)).toHaveCount(0);
  await project(page, "alpha").click();
  await expect(shownRows(page)).toHaveText(["Codex 写的接口", "Review alpha"]);
  await expect(project(page, "alpha")).toHaveClass(/\bopen\b/);
  const first = page.locator(".conv:visible").first();
  const updated = 1740787200000 + 100 * 3600 * 1000;  // the store's first thread
  await expect(first.locator(".d")).toHaveText(await page.evaluate((ms) => day(ms), updated));
  await expect(first).toHaveAttribute("title", /\/code\/alpha$/);
  await project(page, "alpha").click();
  await expect(shownRows(page)).toHaveCount(0);
});

test("a search opens every matching project and clearing it restores what was open", async ({ page }) => {
  await openPick(page, "claude");
  await project(page, "alpha").click();
  await expect(shownRows(page)).toHaveCount(3);

  // By title, by project and by folder; case does not matter.
  for (const [text, rows] of [
    ["DARK", ["Add dark mode"]],
    ["gamma", ["Deploy script for gamma"]],
    ["/documents", ["Summarise the notes"]],
  ]) {
    await page.locator("#search").fill(text);
    await expect(shownRows(page)).toHaveText(rows);
  }
  await page.locator("#search").fill("beta");
  await expect(page.locator(".proj:visible .gname")).toHaveText(["beta"]);
  await expect(modeHead(page, "Code 模式")).toContainText("2 个对话 · 1 个项目");
  // While searching a project stays open when clicked.
  await project(page, "beta").click();
  await expect(shownRows(page)).toHaveCount(2);

  await page.locator("#search").fill("no such thing");
  await expect(page.locator("#no-match")).toBeVisible();
  await expect(page.locator("#no-match")).toHaveText("没有找到匹配的对话");

  await page.locator("#search").fill("  ");
  await expect(page.locator("#no-match")).toBeHidden();
  await expect(page.locator(".proj.open .gname")).toHaveText(["alpha"]);
  await expect(shownRows(page)).toHaveCount(3);
  await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
});

test("three-state boxes, 全选 while searching, and the count of all picked", async ({ page }) => {
  await openPick(page, "claude");
  const all = page.locator("#all");
  const head = modeHead(page, "Code 模式");
  const alpha = project(page, "alpha");
  await expect.poll(() => boxState(all)).toBe("on");

  await alpha.click();
  await page.locator(".conv", { hasText: "重构登录模块" }).locator("input").uncheck();
  await expect.poll(() => boxState(alpha.locator("input"))).toBe("mixed");
  await expect.poll(() => boxState(head.locator("input"))).toBe("mixed");
  await expect.poll(() => boxState(all)).toBe("mixed");
  await expect(page.locator("#count")).toHaveText("已选 8 / 9 个对话");

  // A mixed project box ticks all of its conversations.
  await alpha.locator("input").check();
  await expect.poll(() => boxState(alpha.locator("input"))).toBe("on");
  await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");

  // 全选 changes only what the search shows; the count still counts every picked one.
  // alpha's three rows were in view before the search too: wait for the search itself.
  await page.locator("#search").fill("alpha");
  await expect(page.locator(".proj:visible .gname")).toHaveText(["alpha"]);
  await expect(shownRows(page)).toHaveCount(3);
  await all.uncheck();
  await expect(page.locator("#count")).toHaveText("已选 6 / 9 个对话");
  await expect.poll(() => boxState(all)).toBe("off");
  await page.locator("#search").fill("");
  await expect(page.locator("#count")).toHaveText("已选 6 / 9 个对话");
  await expect.poll(() => boxState(all)).toBe("mixed");
  await expect.poll(() => boxState(alpha.locator("input"))).toBe("off");
  await expect.poll(() => boxState(project(page, "beta").locator("input"))).toBe("on");

  // Anywhere on the mode's row toggles its box: from mixed to all, then to none.
  await head.locator(".mcount").click();
  await expect(page.locator("#count")).toHaveText("已选 9 / 9 个对话");
  await head.locator(".mcount").click();
  await expect(page.locator("#count")).toHaveText("已选 0 / 9 个对话");
  await expect(page.locator("#do-export")).toBeDisabled();
  await expect.poll(() => boxState(all)).toBe("off");
  await all.check();
  await expect(page.locator("#do-export")).toBeEnabled();
});

test("a hostile title is shown as text and runs nothing", async ({ page }) => {
  await openPick(page, "claude");
  await project(page, "alpha").click();
  const hostile = '<img src=x onerror="window.__pwned=1">';
  await expect(shownRows(page)).toContainText([hostile]);
  expect(await page.locator("#tree img").count()).toBe(0);
  await page.locator("#search").fill("onerror");
  await expect(shownRows(page)).toHaveText([hostile]);
  expect(await page.evaluate(() => window.__pwned)).toBeUndefined();
});

test.describe("several thousand conversations", () => {
  test.use({ store: "many" });

  test("search, ticks and opening keep working and keep the scroll position", async ({ page }) => {
    await openPick(page, "claude");
    await expect(page.locator("#count")).toHaveText("已选 3000 / 3000 个对话");
    await expect(modeHead(page, "Code 模式")).toContainText("3000 个对话 · 40 个项目");

    // Typed key by key, as a person would; the tree follows the last text.
    await page.locator("#search").pressSequentially("topic 96");
    // Conversations n with n % 97 == 96: 96, 193, ..., 2969.
    const want = [];
    for (let n = 3000; n >= 1; n--) if (n % 97 === 96) want.push(`Conversation ${n} about topic 96`);
    // Anchored: a count typed halfway ("topic 9") could end in the same digits.
    await expect(modeHead(page, "Code 模式")).toHaveText(new RegExp(`\\D${want.length} 个对话`));
    expect((await allTitles(page)).sort()).toEqual(want.sort());

    await page.locator("#all").uncheck();
    await expect(page.locator("#count")).toHaveText(`已选 ${3000 - want.length} / 3000 个对话`);
    await page.locator("#search").fill("");
    await expect(page.locator(".conv:visible")).toHaveCount(0);

    const tree = page.locator("#tree");
    await tree.evaluate((t) => { t.scrollTop = 600; });
    const before = await tree.evaluate((t) => t.scrollTop);
    expect(before).toBeGreaterThan(0);
    await page.locator('#tree .proj[aria-posinset="21"]').click();
    await expect(page.locator(".proj.open")).toHaveCount(1);
    expect(await tree.evaluate((t) => t.scrollTop)).toBe(before);
  });
});

test.describe("several thousand conversations, all open", () => {
  test.use({ store: "many" });

  test("only the rows in view are in the page, a project's heading stays over its rows, a taller tree gets more", async ({ page }) => {
    await openPick(page, "claude");
    // Every project opens while searching: 3000 conversations, 40 projects and the mode.
    await page.locator("#search").fill("conversation");
    const tree = page.locator("#tree");
    await expect(modeHead(page, "Code 模式")).toContainText("3000 个对话 · 40 个项目");
    const height = await tree.evaluate((t) => parseFloat(getComputedStyle(t).getPropertyValue("--row")));
    expect(await tree.evaluate((t) => t.scrollHeight)).toBe(3041 * height);
    expect(await tree.locator(".row").count()).toBeLessThan(60);

    // Scrolled into the middle of a project, its heading sits under the mode's, and the rows
    // below it are its own.
    for (const rowsDown of [1000.5, 2500.5]) {
      // The scroll draws its rows before the next frame.
      await tree.evaluate(async (t, y) => { t.scrollTop = y; await new Promise(requestAnimationFrame); }, rowsDown * height);
      const pinned = page.locator("#tree .proj.pin");
      await expect(pinned).toHaveCount(1);
      const seen = await tree.evaluate((t, h) => {
        const top = t.getBoundingClientRect().top, x = t.getBoundingClientRect().left + 60;
        const at = (y) => document.elementFromPoint(x, top + y).closest(".row");
        return { mode: at(h / 2).className, project: at(h * 1.5).querySelector(".gfolder").title, row: at(h * 2.5).title };
      }, height);
      expect(seen.mode).toMatch(/\bmhead\b/);
      expect(seen.row).toBe(seen.project);
      expect(await tree.locator(".row").count()).toBeLessThan(60);
    }

    // A taller window gets rows down to the bottom of the taller tree.
    await page.setViewportSize({ width: 900, height: 1600 });
    await expect.poll(() => tree.evaluate((t) => {
      const rows = t.querySelectorAll(".row");
      return rows[rows.length - 1].getBoundingClientRect().bottom - t.getBoundingClientRect().bottom;
    })).toBeGreaterThanOrEqual(0);
  });
});
