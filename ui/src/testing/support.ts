// Test helpers: promises the test settles by hand, and a back end whose
// every command is answered by the test.
import { options } from 'preact';
import { onTestFinished } from 'vitest';
import { createApi } from '../lib/api';
import type { Backend } from '../lib/backend';
import { createTracker, type Tracker } from '../lib/analytics';
import { Shell } from '../app/shell';
import type { AppInfo, ScanReport } from '../lib/types';
import type { View } from '../lib/view';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
}

export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets every settled promise run its callbacks.
export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}

export type Handler = (args: Record<string, unknown>) => unknown;

export class FakeBackend implements Backend {
  readonly calls: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  readonly handlers = new Map<string, Handler>();
  private readonly listeners = new Map<string, Set<(p: unknown) => void>>();

  constructor(readonly demo = false) {}

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ cmd, args });
    const answer = this.answer(cmd, args);
    this.ids.set(answer, `fake.${this.calls.length}`);
    return answer;
  }

  private answer(cmd: string, args: Record<string, unknown>): Promise<unknown> {
    const h = this.handlers.get(cmd);
    if (!h) return Promise.resolve(null);
    try {
      return Promise.resolve(h(args));
    } catch (e) {
      return Promise.reject(e);
    }
  }

  // The id of each call's answer, as the window's page script keeps them:
  // "fake.{n}" for the n-th call, the call's own id for a followed one.
  private readonly ids = new WeakMap<Promise<unknown>, string>();
  // The calls whose outcomes the page said it has shown, in order.
  readonly shownCalls: string[] = [];

  callOf(answer: Promise<unknown>): string | null {
    return this.ids.get(answer) ?? null;
  }

  shown(call: string): void {
    this.shownCalls.push(call);
  }

  listen(event: string, handler: (payload: unknown) => void) {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return Promise.resolve(() => {
      set!.delete(handler);
    });
  }

  // The waits of calls the page before made (lib/backend follow), as the
  // window's page script keeps them, by call id.
  readonly waiting = new Map<string, Deferred<unknown>>();

  follow(call: string): Promise<unknown> | null {
    if (this.waiting.has(call)) return null;
    const d = deferred<unknown>();
    this.waiting.set(call, d);
    this.ids.set(d.promise, call);
    return d.promise;
  }

  answerWaiting(call: string, envelope: unknown): boolean {
    const d = this.waiting.get(call);
    if (!d) return false;
    this.waiting.delete(call);
    const e = envelope as { ok: boolean; value?: unknown; error?: string };
    if (e.ok) d.resolve(e.value);
    else d.reject(e.error);
    return true;
  }

  emit(event: string, payload: unknown): void {
    for (const h of [...(this.listeners.get(event) ?? [])]) h(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  count(cmd: string): number {
    return this.calls.filter((c) => c.cmd === cmd).length;
  }

  tracked(): Array<{ name: string; params: unknown }> {
    return this.calls
      .filter((c) => c.cmd === 'analytics_track')
      .map((c) => ({ name: c.args.name as string, params: c.args.params }));
  }
}

export function memoryStorage(initial: Record<string, string> = {}): Storage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    get length() {
      return data.size;
    },
    clear: () => data.clear(),
    getItem: (k: string) => (data.has(k) ? data.get(k)! : null),
    key: (i: number) => [...data.keys()][i] ?? null,
    removeItem: (k: string) => void data.delete(k),
    setItem: (k: string, v: string) => void data.set(k, String(v)),
  };
}

export function appInfo(over: Partial<AppInfo> = {}): AppInfo {
  return {
    version: '0.5.0',
    os: 'linux',
    home: '/home/ann',
    locale: 'en-US',
    defaults: { days: 90, minMb: 100, largeMb: 500, roots: ['~/Projects'], only: [] },
    scanners: [
      { key: 'rules', label: 'Rules' },
      { key: 'nvm', label: 'Node' },
      { key: 'projects', label: 'Projects' },
    ],
    autoscan: false,
    disk: { total: 1000, free: 400, used: 600 },
    recovery: [],
    ...over,
  };
}

export function scanReport(over: Partial<ScanReport> = {}): ScanReport {
  return {
    scannedAt: 1_700_000_000,
    durationMs: 1234,
    os: 'linux',
    home: '/home/ann',
    options: { days: 90, minMb: 100, largeMb: 500, roots: [], only: [] },
    disk: { total: 1000, free: 400, used: 600 },
    totals: { safe: 0, review: 0, careful: 0, info: 0, reclaimable: 0 },
    findings: [],
    errors: [],
    ...over,
  };
}

export function recordingTracker(): Tracker & { events: Array<{ name: string; params?: unknown }> } {
  const events: Array<{ name: string; params?: unknown }> = [];
  return { events, track: (name, params) => void events.push({ name, params }) };
}

export function makeShell(
  backend: FakeBackend,
  opts: {
    storage?: Storage | null;
    navigatorLanguage?: string;
    withWindow?: boolean;
    tracker?: Tracker;
    reloaded?: boolean;
    view?: View | null;
    writeAddress?: (fragment: string) => void;
  } = {},
) {
  const api = createApi(backend);
  const storage = opts.storage === undefined ? memoryStorage() : opts.storage;
  const shell = new Shell(api, opts.tracker ?? createTracker(api), {
    storage,
    window: opts.withWindow ? window : null,
    document,
    navigatorLanguage: opts.navigatorLanguage ?? 'en-US',
    reloaded: opts.reloaded,
    view: opts.view,
    writeAddress: opts.writeAddress,
  });
  return { shell, api, storage };
}


// Answers every call of `cmd` with a promise the test settles by hand, in
// the order of the calls.
export function holdAnswers<T>(backend: FakeBackend, cmd: string): Array<Deferred<T>> {
  const held: Array<Deferred<T>> = [];
  backend.on(cmd, () => {
    const d = deferred<T>();
    held.push(d);
    return d.promise;
  });
  return held;
}

// The page on a busy machine: the work that Preact leaves until after the
// next frame (every useEffect) waits until the test lets the frame come, so
// that presses and answers can land before it, as they do when the machine
// is slow to draw. The held work runs at release, or when the test ends.
export function holdFrames(): { release: () => void } {
  const held: Array<() => void> = [];
  const before = options.requestAnimationFrame;
  options.requestAnimationFrame = (cb) => void held.push(cb);
  let done = false;
  const release = () => {
    if (done) return;
    done = true;
    options.requestAnimationFrame = before;
    for (const cb of held.splice(0)) cb();
  };
  onTestFinished(release);
  return { release };
}
