// The window zoomed in as a browser zooms: the default window (900 × 620) at 200 % and at 150 %
// (as GNOME's large text makes it) leaves the page fewer CSS pixels at a higher pixel ratio.
// Every view stays usable there: its controls scroll into view uncovered, its list shows
// several rows, nothing spills over the footer and nothing is cut off at the side, in Chinese
// and in English. Screenshots of the views at 200 % are kept.
const { test, expect, expectView, keepScreenshot, viewWalks } = require("./harness");

const ZOOMS = [
  { name: "200 %", viewport: { width: 450, height: 310 }, deviceScaleFactor: 2, shots: true },
  { name: "150 %", viewport: { width: 600, height: 413 }, deviceScaleFactor: 1.5 },
  // The smallest the window can be made (760 × 560), at 200 %.
  { name: "200 % of the smallest window", viewport: { width: 380, height: 280 }, deviceScaleFactor: 2 },
];

// Whether the control's centre, once scrolled into view, is inside the window and is the
// control itself rather than whatever lies over it. A script scrolls even what hides its
// overflow, a person cannot: a box scrolled that way does not count.
async function reachable(control) {
  await control.scrollIntoViewIfNeeded();
  return control.evaluate((el) => {
    for (let box = el.parentElement; box; box = box.parentElement) {
      // The window scrolls as the root says, or as the body says when the root leaves it visible.
      let style = getComputedStyle(box);
      if (box === document.documentElement && style.overflowX === "visible" && style.overflowY === "visible") {
        style = getComputedStyle(document.body);
      }
      const fixed = (overflow) => overflow === "hidden" || overflow === "clip";
      if ((box.scrollTop && fixed(style.overflowY)) || (box.scrollLeft && fixed(style.overflowX))) {
        return `scrolled inside ${box.id || box.className || box.tagName}, which hides its overflow`;
      }
    }
    const r = el.getBoundingClientRect();
    const x = r.left + r.width / 2;
    const y = r.top + r.height / 2;
    if (r.width === 0 || r.height === 0 || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return "outside the window";
    const hit = document.elementFromPoint(x, y);
    return el.contains(hit) ? "reachable" : `covered by ${hit && (hit.id || hit.className || hit.tagName)}`;
  });
}

// Points across the footer that something else paints over.
async function footerCovered(page) {
  const footer = page.locator("footer");
  await footer.scrollIntoViewIfNeeded();
  return footer.evaluate((f) => {
    const r = f.getBoundingClientRect();
    const covered = [];
    for (const fx of [0.1, 0.3, 0.5, 0.7, 0.9]) {
      for (const fy of [0.25, 0.75]) {
        const hit = document.elementFromPoint(r.left + r.width * fx, r.top + r.height * fy);
        if (!f.contains(hit)) covered.push(hit ? hit.id || hit.className || hit.tagName : "nothing");
      }
    }
    return covered;
  });
}

// Checks the view that is on: each control reachable, the list (if any) at least three of its
// rows high, the footer uncovered, no sideways overflow.
async function expectUsable(page, { name, controls, list, row, shot }) {
  await expectView(page, name);
  for (const control of controls) {
    await expect(control).toBeVisible();
    await expect.poll(() => reachable(control), `${name}: ${control}`).toBe("reachable");
  }
  if (list) {
    await expect(list.locator(row).first()).toBeVisible();
    // The height the list has for its rows against the height its first three take.
    await expect.poll(() => list.evaluate((el, row) => {
      const rows = [...el.querySelectorAll(row)].slice(0, 3);
      const last = rows[rows.length - 1].getBoundingClientRect();
      return el.clientHeight - (last.bottom - rows[0].getBoundingClientRect().top);
    }, row), `${name}: room for three rows`).toBeGreaterThanOrEqual(0);
  }
  await expect.poll(() => footerCovered(page), `${name}: the footer`).toEqual([]);
  await expect.poll(() => page.evaluate(() => document.documentElement.scrollWidth - innerWidth),
    `${name}: sideways overflow`).toBeLessThanOrEqual(0);
  if (shot) await keepScreenshot(page, `zoom-${shot}`);
}

// In Chinese and in English, whose words are longer.
for (const language of ["zh", "en"]) {
  for (const zoom of ZOOMS) {
    test.describe(`${zoom.name}, ${language}`, () => {
      test.use({ viewport: zoom.viewport, deviceScaleFactor: zoom.deviceScaleFactor, language });
      for (const w of viewWalks) {
        test.describe(() => {
          test.use({ store: w.store });
          test(`${w.name}: every view stays usable`, async ({ page, server }) => {
            await page.emulateMedia({ reducedMotion: "reduce" });
            const shot = (v) => zoom.shots && v.shot && `${v.shot}-200${language === "zh" ? "" : "-" + language}`;
            await w.walk(page, server, (v) => expectUsable(page, { ...v, shot: shot(v) }));
          });
        });
      }
    });
  }
}
