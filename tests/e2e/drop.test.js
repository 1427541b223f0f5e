// A pack dropped on the window opens for import as one chosen in the open dialog would, and the
// pack dialogs start in the folder a pack was last saved to or opened from.
const fs = require("fs");
const path = require("path");
const { pathToFileURL } = require("url");
const { test, expect, views, expectView, doneButton } = require("./harness");

// Drops a file's address on the page, as a drag from a file manager carries it.
async function drop(page, uri) {
  await page.evaluate((uri) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", `# dropped\r\n${uri}\r\n`);
    const at = document.querySelector(".view.on");
    at.dispatchEvent(new DragEvent("dragover", { dataTransfer: data, bubbles: true, cancelable: true }));
    at.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, uri);
}

test.describe("packs", () => {
  test.use({ store: "packs" });

  test("a dropped pack opens for the app it came from, by the page's drop or the window's", async ({ page, server }) => {
    // A name with a space and Chinese, to be read back from its percent-encoded address.
    const pack = path.join(server.home, "拖进来 的", "codex.zip");
    fs.mkdirSync(path.dirname(pack));
    fs.copyFileSync(path.join(server.home, "packs", "codex.zip"), pack);
    for (const send of [(uri) => drop(page, uri), (uri) => server.emit("packDropped", uri)]) {
      await page.locator('.card[data-app="claude"]').click();
      await expectView(page, "choose");
      await send(pathToFileURL(pack).href);
      await expectView(page, "guide");
      await expect(page.locator("body")).toHaveAttribute("data-accent", "codex");
      await expect(page.locator("#guide-tiles .tile").first()).toHaveText("5个对话");
      await expect(page.locator("#target")).toHaveText(path.join(server.home, "ChatGPT 对话迁移"));
      await page.locator("#v-guide .back").click();
      await expect(page.locator("#choose-name")).toHaveText("ChatGPT");
      await page.locator("#v-choose .back").click();
      await expectView(page, "home");
    }
    expect(await server.dialogs()).toEqual([]);
  });

  test("a drop that is no pack says why and goes back where it was", async ({ page, server }) => {
    const cases = [
      [pathToFileURL(path.join(server.home, "packs", "missing.zip")).href, null],
      ["https://example.com/claude.zip", "拖进来的不是这台电脑上的文件，请用「导入」选择压缩包。"],
    ];
    for (const [uri, why] of cases) {
      await drop(page, uri);
      await expectView(page, "done");
      await expect(page.locator("#done-title")).toHaveText("没法导入");
      if (why) await expect(page.locator("#done-sub")).toHaveText(why);
      else await expect(page.locator("#done-sub")).not.toBeEmpty();
      await doneButton(page, "返回").click();
      await expectView(page, "home");
    }
  });

  test("a drop while a job runs is left alone", async ({ page, server }) => {
    await server.hold(0);
    await page.locator('.card[data-app="claude"]').click();
    await server.answer({ path: path.join(server.home, "packs", "claude.zip") });
    await page.locator("#act-import").click();
    await page.locator("#start-import").click();
    await expectView(page, "work");
    await drop(page, pathToFileURL(path.join(server.home, "packs", "codex.zip")).href);
    await server.emit("packDropped", pathToFileURL(path.join(server.home, "packs", "codex.zip")).href);
    // The window's event comes in order with the answer of the import, which it precedes.
    await server.release();
    await expectView(page, "done");
    const seen = await views(page);
    expect(seen.slice(seen.indexOf("work"))).toEqual(["work", "done"]);
  });
});

test("the open and save dialogs start in the folder last used", async ({ page, server }) => {
  const kept = path.join(server.home, "kept"), other = path.join(server.home, "other");
  fs.mkdirSync(kept);
  fs.mkdirSync(other);
  await page.locator('.card[data-app="claude"]').click();
  await server.answer({ path: path.join(kept, "pack.zip") });
  await page.locator("#act-export").click();
  await page.locator("#do-export").click();
  await expect(page.locator("#done-title")).toHaveText("导出完成");
  await doneButton(page, "完成").click();

  await page.locator('.card[data-app="claude"]').click();
  await server.answer({ path: path.join(other, "none.zip") });
  await page.locator("#act-import").click();
  await expect(page.locator("#done-title")).toHaveText("没法导入");
  await doneButton(page, "返回").click();
  await server.answer({ cancel: true });
  await page.locator("#act-export").click();
  await page.locator("#do-export").click();
  await expectView(page, "choose");

  expect((await server.dialogs()).map((d) => [d.kind, d.folder])).toEqual([
    ["save", path.join(server.home, "Desktop")],
    ["open", kept],
    ["save", other],
  ]);
  // Kept in the program's own settings, not in the stores.
  expect(JSON.parse(fs.readFileSync(path.join(server.home, ".config", "ferrylog", "state.json"), "utf8")))
    .toEqual({ packFolder: other });
});
