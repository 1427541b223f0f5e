// window.ferrylogHost, injected before the page's own scripts run:
//   call(method, args) -> Promise   args: an array of the method's arguments
//   on(event, handler) -> function that unsubscribes; handler(...eventArguments)
// Calls travel to the program as one JSON text each; the program answers through
// _settle(id, ok, value) and sends events through _emit(name, args).
(() => {
  "use strict";
  if (window.ferrylogHost) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ferrylog;
  const pending = new Map();
  const handlers = new Map();
  let nextId = 1;

  const host = {
    call(method, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let message;
        try {
          message = JSON.stringify({ id, method, args: args === undefined ? [] : args });
        } catch (e) {
          reject(new Error(`${method}: the arguments cannot be sent as JSON (${e.message})`));
          return;
        }
        if (!channel) {
          reject(new Error("ferrylogHost: not running inside the ferrylog window"));
          return;
        }
        pending.set(id, { resolve, reject });
        channel.postMessage(message);
      });
    },
    on(event, handler) {
      if (typeof handler !== "function") throw new TypeError("ferrylogHost.on: the handler must be a function");
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event).add(handler);
      return () => handlers.get(event).delete(handler);
    },
  };
  Object.defineProperty(host, "_settle", {
    value(id, ok, value) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      if (ok) p.resolve(value);
      else p.reject(new Error(value));
    },
  });
  Object.defineProperty(host, "_emit", {
    value(event, args) {
      for (const handler of Array.from(handlers.get(event) || [])) {
        try {
          handler(...args);
        } catch (e) {
          console.error(e);
        }
      }
    },
  });
  Object.freeze(host);
  Object.defineProperty(window, "ferrylogHost", { value: host, writable: false, configurable: false });
})();
