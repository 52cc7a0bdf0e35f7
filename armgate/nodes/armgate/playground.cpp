/*
 * Holds an HTML test page as one constant compiled into the program and hands it out as a view. In
 * the browser the page opens a reconnecting WebSocket to /ws on the host it was loaded from. On
 * each open, a reconnect included, it sends four subscription commands with newly drawn random
 * topic hashes, since the previous connection's topics are dropped when it closes. Messages,
 * closes and errors go into a numbered, time-stamped log that keeps the newest 20 lines.
 */
#include "armgate/nodes/armgate/playground.h"

namespace armgate {

namespace {

// The client module is pinned three ways: the import map's integrity entry,
// and the first module script (integrity and crossorigin), which puts the
// checked module in the page's module map before the page's own code imports
// the same address.
constexpr std::string_view kPage = R"HTML(<!DOCTYPE html>
<html lang="zh">
<head>
<meta charset="utf-8">
<title>Armgate</title>
<style>
  body { font-family: monospace; background: #f4f4f4; margin: 20px; }
  #log { background: #fff; border: 1px solid #ccc; height: 300px; overflow-y: auto; padding: 8px; }
  .line { white-space: pre-wrap; word-break: break-all; }
</style>
<script type="importmap">
{"integrity": {"https://cdn.jsdelivr.net/npm/partysocket@1.1.4/dist/chunk-ZCZZNAX5.mjs": "sha384-WapE0OFSaK5kd2gZacpECQB3FdvzNhRBaqv2aui+I6u+w5Lp7JwQzV+023ovQ94R"}}
</script>
<script type="module" src="https://cdn.jsdelivr.net/npm/partysocket@1.1.4/dist/chunk-ZCZZNAX5.mjs"
  integrity="sha384-WapE0OFSaK5kd2gZacpECQB3FdvzNhRBaqv2aui+I6u+w5Lp7JwQzV+023ovQ94R" crossorigin="anonymous"></script>
</head>
<body>
<h2>WebSocket 消息输出</h2>
<div id="log"></div>
<script type="module">
import { ReconnectingWebSocket } from "https://cdn.jsdelivr.net/npm/partysocket@1.1.4/dist/chunk-ZCZZNAX5.mjs";

const logBox = document.getElementById("log");
let count = 0;

function pad(n, w) { return String(n).padStart(w, "0"); }
function stamp() {
  const d = new Date();
  return d.getFullYear() + "-" + pad(d.getMonth() + 1, 2) + "-" + pad(d.getDate(), 2) + " " +
    pad(d.getHours(), 2) + ":" + pad(d.getMinutes(), 2) + ":" + pad(d.getSeconds(), 2) + "." +
    pad(d.getMilliseconds(), 3);
}
function log(text) {
  count += 1;
  const line = document.createElement("div");
  line.className = "line";
  line.textContent = count + " [" + stamp() + "] " + text;
  logBox.appendChild(line);
  while (logBox.children.length > 20) logBox.removeChild(logBox.firstChild);
  logBox.scrollTop = logBox.scrollHeight;
}
function topicHash() { return Math.floor(Math.random() * 16777215); }

const url = "ws://" + location.host + "/ws";
const ws = new ReconnectingWebSocket(url);

ws.addEventListener("open", () => {
  log("[连接成功] " + url);
  const commands = [
    { cmd: "addTopic", param: { topicHash: topicHash(), subscribeFrequency: 200,
      subPaths: ["/publish/controller/RobotStatus"] } },
    { cmd: "addRegTopic", param: { topicHash: topicHash(), subscribeFrequency: 200, regType: "R", regIds: [1] } },
    { cmd: "addIoTopic", param: { topicHash: topicHash(), subscribeFrequency: 200,
      subList: [{ ioType: "DI", ioId: 1 }, { ioType: "DO", ioId: 2 }] } },
    { cmd: "addTrackingTopic", param: { topicHash: topicHash(), subscribeFrequency: 200, trackingIds: [1] } },
  ];
  for (const c of commands) ws.send(JSON.stringify(c));
});
ws.addEventListener("message", (e) => log("[收到消息] " + e.data));
ws.addEventListener("close", () => log("[连接关闭]"));
ws.addEventListener("error", (e) => log("[错误] " + (e.message || e.type)));
</script>
</body>
</html>
)HTML";

}  // namespace

// The view points at a string literal, which lasts as long as the program, so a caller may keep it
// without copying. The page spells out the client module's address three times and its hash twice
// instead of using the header's constants. Changing the module means changing all of these
// together, because a browser refuses a file that does not match its hash.
std::string_view PlaygroundPage() { return kPage; }

}  // namespace armgate
