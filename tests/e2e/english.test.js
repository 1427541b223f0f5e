// The page in English, as the host's locale asks: every view of every walk speaks English only,
// says so in <html lang>, takes the focus to each new view's heading as in Chinese and fits its
// longer words; screenshots of the views are kept beside the Chinese ones. And the page's two
// tables of words, which must hold the same texts with the same values.
const { test, expect, expectView, keepScreenshot, viewWalks } = require("./harness");

test.use({ language: "en", locale: "en-US" });

// What shows the stores' own data (conversation titles and their folders), which may be in
// any language.
const DATA = ".conv";

// The texts, attributes and title of what shows now (the view that is on, the header, the
// footer and the live region) holding a Han character, outside the data, each as [where, text].
function hanTexts(data) {
  const han = /\p{Script=Han}/u;
  const where = (el) => el.id || el.className || el.tagName;
  const found = [];
  if (han.test(document.title)) found.push(["title", document.title]);
  for (const root of document.querySelectorAll(".view.on, .top, .foot-line, #announce")) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const el = node.parentElement;
      if (!el.closest(data) && han.test(node.textContent)) found.push([where(el), node.textContent]);
    }
    for (const el of [root, ...root.querySelectorAll("*")]) {
      if (el.closest(data)) continue;
      for (const name of ["aria-label", "aria-valuetext", "title", "placeholder"]) {
        const value = el.getAttribute(name);
        if (value && han.test(value)) found.push([`${where(el)}[${name}]`, value]);
      }
    }
  }
  return found;
}

// The buttons, cards and tiles of the view that is on whose words do not fit in them.
function cutOff() {
  const on = document.querySelector(".view.on");
  return [...on.querySelectorAll("button, .tile, .card-body")]
    .filter((el) => el.offsetParent && (el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1))
    .map((el) => el.id || el.textContent.trim());
}

// Notes, each time another view comes on, whether the focus went to its heading.
function noteFocus() {
  window.__focus = [];
  let last = document.querySelector(".view.on").id;
  new MutationObserver(() => {
    const on = document.querySelector(".view.on");
    if (!on || on.id === last) return;
    last = on.id;
    window.__focus.push([on.id, document.activeElement === on.querySelector('[tabindex="-1"]')]);
  }).observe(document.getElementById("stage"), { attributes: true, subtree: true, attributeFilter: ["class"] });
}

// Every view's failures are told, not only the first one's.
const soft = expect.configure({ soft: true });

for (const w of viewWalks) {
  test.describe(() => {
    test.use({ store: w.store });
    test(`${w.name}: every view in English`, async ({ page, server }) => {
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.evaluate(noteFocus);
      await w.walk(page, server, async ({ name, shot }) => {
        await expectView(page, name);
        await expect(page.locator("html")).toHaveAttribute("lang", "en");
        // Drawn with the view, which the walk waited for: a short wait keeps a failing walk in its time.
        const check = (what) => ({ message: `${name}: ${what}`, timeout: 3000 });
        await soft.poll(() => page.evaluate(hanTexts, DATA), check("words in Chinese")).toEqual([]);
        await soft.poll(() => page.evaluate(cutOff), check("words cut off")).toEqual([]);
        await soft.poll(() => page.evaluate(() => document.documentElement.scrollWidth - innerWidth),
          check("sideways overflow")).toBeLessThanOrEqual(0);
        if (shot) await keepScreenshot(page, `${shot}-en`);
      });
      const focus = await page.evaluate(() => window.__focus);
      expect(focus.length, "views came on").toBeGreaterThan(0);
      expect(focus.filter(([, onHeading]) => !onHeading), "views that came on without the focus on their heading").toEqual([]);
    });
  });
}

test("both tables hold the same texts with the same values", async ({ page }) => {
  const { zh, en } = await page.evaluate(() => WORDS);
  expect(Object.keys(en).sort()).toEqual(Object.keys(zh).sort());
  const fields = (text) => text.match(/\{\}/g)?.length ?? 0;
  const mismatched = [];
  for (const [key, text] of Object.entries(zh)) {
    // A text that depends on a count has each form English needs.
    const forms = typeof en[key] === "object" ? [en[key].one, en[key].other] : [en[key]];
    for (const form of forms) {
      if (typeof form !== "string" || fields(form) !== fields(text) || /\p{Script=Han}/u.test(form)) mismatched.push(key);
    }
  }
  expect(mismatched).toEqual([]);
  // The count picks the form, wherever the count stands among the values.
  expect(await page.evaluate(() => [say("nConversations", 1), say("nConversations", 2), say("moveTag", "Claude", 1)]))
    .toEqual(["1 conversation", "2 conversations", "Claude: 1 conversation"]);
});
