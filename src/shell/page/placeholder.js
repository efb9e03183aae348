// Stand-in until the real page is built into frontend/dist: proves the page can reach the
// backend and hear its events. A file of its own, not inline: the page is served with a
// Content-Security-Policy that runs no inline script.
const token = new URLSearchParams(location.hash.slice(1)).get("token") || "";
async function call(op, ...args) {
  const res = await fetch("/api/call/" + op, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Hamlo-Token": token },
    body: JSON.stringify(args),
  });
  const body = await res.json();
  if (!res.ok) throw new Error(body.error);
  return body;
}
const status = document.getElementById("status");
call("Ping").then(
  (answer) => { status.textContent = "后端已连接：" + answer; },
  (err) => { status.textContent = "无法连接后端：" + err.message; });
const events = new EventSource("/api/events?token=" + encodeURIComponent(token));
for (const name of ["item-saved", "attachments-updated", "extract-done"]) {
  events.addEventListener(name, (e) => {
    document.getElementById("events").textContent += name + " " + e.data + "\n";
  });
}
