// The page tests: Debian's Chromium, headless, driven by Playwright, against the page test
// program (FERRYLOG_PAGETEST). Results and screenshots go below FERRYLOG_E2E_OUT.
const path = require("path");
const { defineConfig } = require("@playwright/test");

const out = process.env.FERRYLOG_E2E_OUT || path.join(__dirname, "out");

module.exports = defineConfig({
  testDir: __dirname,
  // The benchmarks (*.bench.js) run on their own, with FERRYLOG_E2E_BENCH set.
  testMatch: process.env.FERRYLOG_E2E_BENCH ? "*.bench.js" : "*.test.js",
  outputDir: path.join(out, "results"),
  timeout: 60000,
  expect: { timeout: 10000 },
  workers: Number(process.env.FERRYLOG_JOBS || 2),
  fullyParallel: true,
  forbidOnly: true,
  reporter: [["list"]],
  use: {
    viewport: { width: 900, height: 620 },
    locale: "zh-CN",
    // Dates on the page are local: a zone far from UTC shows when one is taken for the other.
    timezoneId: "Asia/Shanghai",
    trace: "retain-on-failure",
    screenshot: "only-on-failure",
    launchOptions: {
      executablePath: process.env.FERRYLOG_CHROMIUM || "/usr/bin/chromium",
      // Root needs --no-sandbox; the rest keeps Chromium off the network, which is closed here.
      args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
        "--disable-sync", "--disable-quic", "--no-first-run"],
    },
  },
});
