// Every text the page shows reaches a WCAG contrast of 4.5:1 against what lies behind it
// (3:1 for large text), and every icon and box edge 3:1, in both themes, both languages and
// every view. A control that is disabled is left out, as the guideline leaves it out.
const { test, expect, expectView, viewWalks } = require("./harness");

// In the page: every visible text, placeholder, icon and box edge of the view that is on, each
// below its threshold, as "what: text — ratio".
function belowThreshold() {
  const parse = (css) => {
    let m = css.match(/^rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?\)$/);
    if (m) return [+m[1] / 255, +m[2] / 255, +m[3] / 255, m[4] === undefined ? 1 : +m[4]];
    m = css.match(/^color\(srgb ([-\d.e]+) ([-\d.e]+) ([-\d.e]+)(?: \/ ([\d.]+))?\)$/);
    if (m) return [+m[1], +m[2], +m[3], m[4] === undefined ? 1 : +m[4]];
    throw new Error(`a colour this test cannot read: ${css}`);
  };
  const over = ([r, g, b, a], [br, bg, bb]) => [r * a + br * (1 - a), g * a + bg * (1 - a), b * a + bb * (1 - a), 1];
  // What lies behind el: the backgrounds up to the first opaque one, blended; the page's
  // canvas is the body's colour under its faint tints.
  const behind = (el) => {
    const layers = [];
    for (let box = el; box; box = box.parentElement) {
      const c = parse(getComputedStyle(box).backgroundColor);
      if (c[3] > 0) layers.push(c);
      if (c[3] === 1) break;
    }
    return layers.reduceRight((under, layer) => over(layer, under), [1, 1, 1, 1]);
  };
  // What the ancestors' opacity leaves of a colour.
  const faded = (el, c) => {
    let alpha = c[3];
    for (let box = el; box; box = box.parentElement) alpha *= Number(getComputedStyle(box).opacity);
    return [c[0], c[1], c[2], alpha];
  };
  const luminance = ([r, g, b]) => {
    const lin = (v) => (v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4);
    return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
  };
  const ratio = (fg, bg) => {
    const [a, b] = [luminance(fg), luminance(bg)].sort((x, y) => y - x);
    return (a + 0.05) / (b + 0.05);
  };
  const name = (el) => el.id ? `#${el.id}` : `${el.tagName.toLowerCase()}${el.className && typeof el.className === "string" ? "." + el.className.trim().split(/\s+/).join(".") : ""}`;

  const stage = document.querySelector(".view.on");
  const all = [...document.querySelectorAll("header, footer"), stage].flatMap((root) => [root, ...root.querySelectorAll("*")]);
  const shown = all.filter((el) => el.checkVisibility({ checkOpacity: true, checkVisibilityCSS: true }) && !el.closest(":disabled"));
  const failures = [];
  const check = (el, what, color, need) => {
    const bg = behind(el);
    const r = ratio(over(faded(el, parse(color)), bg), bg);
    if (r < need) failures.push(`${name(el)}: ${what} — ${r.toFixed(2)} < ${need}`);
  };
  for (const el of shown) {
    const style = getComputedStyle(el);
    const text = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("").trim();
    if (text) {
      const size = parseFloat(style.fontSize);
      const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
      check(el, text.slice(0, 30), style.color, large ? 3 : 4.5);
    }
    if (el.matches("input[placeholder]") && !el.value) {
      check(el, el.placeholder, getComputedStyle(el, "::placeholder").color, 4.5);
    }
    if (el.matches("svg") && el.outerHTML.includes("currentColor")) check(el, `icon in ${name(el.parentElement)}`, style.color, 3);
    if (el.matches(".box:not(:checked):not(:indeterminate)")) check(el, "box edge", style.borderTopColor, 3);
  }
  return failures;
}

for (const [scheme, language] of [["light", "zh"], ["dark", "zh"], ["light", "en"], ["dark", "en"]]) {
  for (const w of viewWalks) {
    test.describe(() => {
      test.use({ store: w.store, language });
      test(`${w.name}: every text reaches its contrast, ${scheme}, ${language}`, async ({ page, server }) => {
        await page.emulateMedia({ colorScheme: scheme, reducedMotion: "reduce" });
        await w.walk(page, server, async ({ name, controls }) => {
          await expectView(page, name);
          for (const control of controls) await expect(control).toBeVisible();
          await expect.poll(() => page.evaluate(belowThreshold), `${name}, ${scheme}`).toEqual([]);
        });
      });
    });
  }
}
