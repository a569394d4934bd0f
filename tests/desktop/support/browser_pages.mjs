// Prints the page targets of a browser started with --remote-debugging-port as JSON on one line: each page's address
// and title. Exits non-zero, saying why on standard error, when the list cannot be had within 10 s.
//
//   node browser_pages.mjs <port>
const [port] = process.argv.slice(2);
setTimeout(() => {
  console.error('no answer within 10 s');
  process.exit(4);
}, 10000).unref();

const targets = await (await fetch(`http://127.0.0.1:${port}/json/list`)).json();
console.log(JSON.stringify(targets.filter((t) => t.type === 'page').map((t) => ({ url: t.url, title: t.title }))));
process.exit(0);
