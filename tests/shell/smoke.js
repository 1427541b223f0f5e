// Run by `ferrylog --self-test` inside the embedded page once it has loaded (smoke.sh puts
// the job's pack path in place of @JOB@, and
// the paths for Reveal). Returns what it saw; smoke.sh checks it.
const host = window.ferrylogHost;
const report = { title: document.title, uri: location.href, hostFrozen: Object.isFrozen(host) };
const settle = (p) => p.then((value) => ({ value }), (e) => ({ error: e.message }));
const within = (ms, p) => Promise.race([p, new Promise((r) => setTimeout(() => r("timeout"), ms))]);

report.dirs = [(await host.call("Stats", ["claude"])).dir, (await host.call("Stats", ["codex"])).dir];
report.unknown = await settle(host.call("NoSuchMethod", []));
report.badArgs = await settle(host.call("PickFolder", [42]));
report.notArray = await settle(host.call("PickFolder", "x"));
// The home page's cards show what Stats found (nothing, in this empty home).
const statusOf = (app) => document.querySelector(`.card[data-app="${app}"] .status-text`).textContent;
for (let i = 0; i < 100 && [statusOf("claude"), statusOf("codex")].includes("正在读取…"); i++) {
  await new Promise((r) => setTimeout(r, 100));
}
report.cards = [statusOf("claude"), statusOf("codex")];

// Reveal starts xdg-open (a stand-in that records its arguments, smoke.sh checks them): the
// folder itself, and for a file its parent, since no file manager answers on the bus here.
report.reveal = [await settle(host.call("Reveal", ["@FOLDER@"])), await settle(host.call("Reveal", ["@FILE@"]))];

// Leaving the page is refused: the script below would never finish otherwise.
location.href = "https://example.invalid/";
report.popup = window.open("https://example.invalid/") === null ? "refused" : "opened";
await new Promise((r) => setTimeout(r, 500));
report.stayed = location.href;

// A job that runs until the window closes: its events reach the page.
const started = new Promise((r) => host.on("started", (job) => r(job)));
const progress = new Promise((r) => host.on("progress", (done, total) => r([typeof done, typeof total, total])));
host.call("SelfTestJob", ["@JOB@"]);
report.started = await within(10000, started);
report.progress = await within(10000, progress);
report.second = await settle(host.call("SelfTestJob", ["@JOB@"]));

// A folder dialog left open: the window's closing must answer it and still end.
host.call("PickFolder", [report.dirs[0] + "/x/target"]);
return report;
