// The progress ring driven by the program's events, and the page's size and date texts.
const { test, expect, expectView } = require("./harness");

test.use({ store: "empty" });

test("the ring spins without a total and fills with done over total", async ({ page, server }) => {
  const ring = page.locator("#ring");
  const bar = page.locator("#ring-bar");
  const offset = () => bar.evaluate((b) => Number(getComputedStyle(b).strokeDashoffset.replace("px", "")));
  await server.emit("started", "export");
  await expectView(page, "work");

  await server.emit("progress", 0, 0);
  await expect(ring).toHaveClass(/\bspin\b/);
  // No share of nothing: the number shows only with a total.
  await expect(page.locator("#pct")).toBeHidden();
  // Its turning arc is a fixed part of the circle.
  await expect.poll(offset).toBe(245);

  const steps = [
    [50, 200, "25", "50 B / 200 B", 326.7 * 0.75],
    [1536, 4096, "37", "2 KB / 4 KB", 326.7 * (1 - 1536 / 4096)],
    [300, 200, "100", "300 B / 200 B", 0],
  ];
  for (const [done, total, pct, sub, want] of steps) {
    await server.emit("progress", done, total);
    await expect(page.locator("#pct")).toHaveText(pct);
    await expect(page.locator("#work-sub")).toHaveText(sub);
    await expect(ring).not.toHaveClass(/\bspin\b/);
    await expect.poll(offset).toBeCloseTo(want, 1);
  }

  // Back to no total: spinning again, the byte line left as it was.
  await server.emit("progress", 10, 0);
  await expect(ring).toHaveClass(/\bspin\b/);
  await expect(page.locator("#pct")).toBeHidden();
  await expect(page.locator("#work-sub")).toHaveText("300 B / 200 B");
});

test("fmt and day", async ({ page }) => {
  const sizes = await page.evaluate(() =>
    [0, 1023, 1024, 1536, 1048575, 1048576, 1572864, 1073741823, 1073741824, 5 * 2 ** 30 + 2 ** 29].map(fmt));
  expect(sizes).toEqual(["0 B", "1023 B", "1 KB", "2 KB", "1024 KB", "1.0 MB", "1.5 MB", "1024.0 MB", "1.00 GB", "5.50 GB"]);

  // The page runs in Asia/Shanghai (UTC+8): the local calendar date, not the UTC one.
  const days = await page.evaluate(() =>
    [0, undefined, null, Date.UTC(2025, 2, 1, 0, 0), Date.UTC(2025, 1, 28, 16, 0), Date.UTC(2025, 1, 28, 15, 59)].map(day));
  expect(days).toEqual(["", "", "", "2025-03-01", "2025-03-01", "2025-02-28"]);
});
