// The page test program answers only requests that carry its token.
const { test, expect } = require("./harness");

test.use({ store: "empty" });

test("every route refuses a request without the token", async ({ server }) => {
  const wrong = "0".repeat(48);
  for (const [method, route] of [["GET", "/"], ["GET", "/events?client=x"], ["POST", "/call?client=x"],
    ["POST", "/test/answers"], ["GET", "/test/dialogs"]]) {
    const join = route.includes("?") ? "&" : "?";
    for (const url of [`${server.base}${route}`, `${server.base}${route}${join}token=${wrong}`]) {
      const res = await fetch(url, { method, body: method === "POST" ? "[]" : undefined });
      expect(res.status, `${method} ${url}`).toBe(403);
    }
  }
  expect(await server.dialogs()).toEqual([]);
});
