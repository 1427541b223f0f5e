// Run by `ferrylog --self-test` inside the page (generated_export.sh): picks Claude, lists
// its conversations, exports all of them and waits for the done view. The save dialog in
// between is the real one; generated_export.sh answers it. Returns what the page showed.
const host = window.ferrylogHost;
const q = (selector) => document.querySelector(selector);
const until = async (what, ready, seconds) => {
  for (let i = 0; i < seconds * 10; i++) {
    if (ready()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
};
const seen = { views: [], progress: null };
new MutationObserver(() => {
  const on = q(".view.on").id;
  if (seen.views[seen.views.length - 1] !== on) seen.views.push(on);
}).observe(q("#stage"), { attributes: true, subtree: true, attributeFilter: ["class"] });
host.on("progress", (done, total) => { seen.progress = [done, total]; });

await until("the statistics", () => q('.card[data-app="claude"] .status').classList.contains("has"), 30);
const card = q('.card[data-app="claude"] .status-text').textContent;
q('.card[data-app="claude"]').click();
q("#act-export").click();
await until("the conversation tree", () => q("#tree .mhead"), 30);
const groups = Array.from(document.querySelectorAll(".proj .gname"), (e) => e.textContent);
const count = q("#count").textContent;
q("#do-export").click();
await until("the done view", () => q("#v-done").classList.contains("on"), 300);
// Past its fade-in, so a screenshot shows it whole.
await new Promise((r) => setTimeout(r, 800));
return {
  card,
  groups,
  count,
  views: seen.views,
  progress: seen.progress,
  title: q("#done-title").textContent,
  path: q("#done-sub").textContent,
  tiles: Array.from(document.querySelectorAll("#done-tiles .tile"), (t) => t.textContent),
  note: q("#done-note").textContent,
};
