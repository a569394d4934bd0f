// For DOM tests of modules that load the shared base. The base starts the page's look as it loads: it
// subscribes to the host's event stream and asks the host for the settings. Neither host exists in a
// test, so import this before the module under test: the page gets an event stream that never
// delivers anything, and every request to the host fails at once (the look then keeps its defaults).
class SilentEventSource extends EventTarget {
  readonly url: string;
  readyState = 1;
  constructor(url: string | URL) {
    super();
    this.url = String(url);
  }
  close(): void {
    this.readyState = 2;
  }
}

const page = globalThis as { EventSource?: unknown; fetch: typeof fetch };
page.EventSource = SilentEventSource;
page.fetch = () => Promise.reject(new TypeError('no host in tests'));
