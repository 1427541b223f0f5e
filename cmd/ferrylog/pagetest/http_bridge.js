// Injected before shell/bridge.js when the page test program serves the page: stands in for
// the window's message channel. Calls go out as POST /call; answers and events come back,
// in the order the program sent them, on one server-sent event stream per page load.
// @TOKEN@ is replaced by the program's token, which every request carries.
(() => {
  "use strict";
  const token = "@TOKEN@";
  const client = Array.from(crypto.getRandomValues(new Uint32Array(4)), (n) => n.toString(16)).join("");
  const query = `token=${token}&client=${client}`;
  const stream = new EventSource(`/events?${query}`);
  const ready = new Promise((resolve) => stream.addEventListener("open", resolve, { once: true }));
  // Events the program sends before the stream is open are lost: tests wait for this first.
  ready.then(() => {
    window.__ferrylogEventsOpen = true;
  });
  stream.addEventListener("message", (e) => {
    const m = JSON.parse(e.data);
    if (m.settle) window.ferrylogHost._settle(...m.settle);
    else window.ferrylogHost._emit(m.event, m.args);
  });
  const channel = {
    postMessage(message) {
      ready.then(() => fetch(`/call?${query}`, { method: "POST", body: message }));
    },
  };
  window.webkit = { messageHandlers: { ferrylog: channel } };
})();
