// Evaluates a script expression in one page of a browser started with --remote-debugging-port, for tests that
// measure what the browser draws (the page's CSS size, its device pixel ratio, a box's size on screen). The page is
// the first whose URL holds `part` (a window's page at its launch address as well); the value is printed as JSON on
// one line. Exits non-zero, saying why on standard error, when the browser, the page or the value cannot be had
// within 10 s.
//
//   node --experimental-websocket page_eval.mjs <port> <part of the URL> <expression>
const [port, part, expression] = process.argv.slice(2);
setTimeout(() => {
  console.error('no answer within 10 s');
  process.exit(4);
}, 10000).unref();

const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
// A window's page is at its launch address ("/launch/<run>-<n>-<page>"): a part naming the page ("/index.html") is
// looked for there as "-<page>".
const holds = (url) => url.includes(part) || (part.startsWith('/') && url.includes('/launch/') && url.includes(`-${part.slice(1)}`));
const page = targets.find((t) => t.type === 'page' && holds(t.url));
if (!page) {
  console.error(`no page with ${part}`);
  process.exit(2);
}
const socket = new WebSocket(page.webSocketDebuggerUrl);
await new Promise((resolve, reject) => {
  socket.onopen = resolve;
  socket.onerror = () => reject(new Error('the page cannot be reached'));
});
socket.send(JSON.stringify({ id: 1, method: 'Runtime.evaluate', params: { expression, returnByValue: true, awaitPromise: true } }));
const reply = await new Promise((resolve) => {
  socket.onmessage = (event) => {
    const message = JSON.parse(event.data);
    if (message.id === 1) resolve(message);
  };
});
socket.close();
if (!reply.result || reply.result.exceptionDetails) {
  console.error(JSON.stringify(reply.error ?? reply.result.exceptionDetails));
  process.exit(3);
}
console.log(JSON.stringify(reply.result.result.value ?? null));
process.exit(0);
