// The page's only way to reach the core. The window injects
// window.__clarnInvoke (a promise per call; an answer that comes later is
// handed to window.__clarnAnswer by the call's id, and a page loaded again
// waits for a call of the page before it with window.__clarnFollow),
// window.__clarnCallOf (the id of the call a promise of these waits for) and
// window.__clarnShown (the page has shown that call's outcome), and delivers
// events through window.__clarnEmit(name, payloadJson).

type Handler = (payload: unknown) => void;

declare global {
  interface Window {
    __clarnInvoke?: (cmd: string, args: Record<string, unknown>) => Promise<unknown>;
    __clarnEmit?: (name: string, payloadJson: string) => void;
    __clarnAnswer?: (call: string, envelopeJson: string) => boolean;
    __clarnFollow?: (call: string) => Promise<unknown> | null;
    __clarnCallOf?: (answer: Promise<unknown>) => string | null;
    __clarnShown?: (call: string) => void;
  }
}

const listeners = new Map<string, Set<Handler>>();

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && typeof window.__clarnInvoke === 'function';
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  if (!hasBridge()) return Promise.reject('no bridge');
  return window.__clarnInvoke!(cmd, args) as Promise<T>;
}

// Waits for the answer of a call the page before this one made; null when
// this page waits for it already (its own call, or one it follows).
export function follow(call: string): Promise<unknown> | null {
  if (typeof window === 'undefined' || typeof window.__clarnFollow !== 'function') return null;
  return window.__clarnFollow(call);
}

// The id of the call whose answer `answer` (a promise of invoke or follow)
// waits for, or null.
export function callOf(answer: Promise<unknown>): string | null {
  if (typeof window === 'undefined' || typeof window.__clarnCallOf !== 'function') return null;
  return window.__clarnCallOf(answer);
}

// Tells the core that the page has shown the outcome of `call`: the core
// keeps a work's outcome for a page loaded again until then.
export function shown(call: string): void {
  if (typeof window !== 'undefined' && typeof window.__clarnShown === 'function') window.__clarnShown(call);
}

// Gives an answer that came with the core's handover to the call waiting
// for it; false when none waits.
export function answerWaiting(call: string, envelope: unknown): boolean {
  if (typeof window === 'undefined' || typeof window.__clarnAnswer !== 'function') return false;
  return window.__clarnAnswer(call, JSON.stringify(envelope)) === true;
}

export function listen<T>(name: string, handler: (payload: T) => void): Promise<() => void> {
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
  }
  const h = handler as Handler;
  set.add(h);
  return Promise.resolve(() => {
    listeners.get(name)?.delete(h);
  });
}

// Delivery from the core: the payload arrives as JSON text, never as script.
export function deliver(name: string, payloadJson: string): void {
  let payload: unknown;
  try {
    payload = JSON.parse(payloadJson);
  } catch {
    return;
  }
  for (const h of [...(listeners.get(name) ?? [])]) h(payload);
}

if (typeof window !== 'undefined') window.__clarnEmit = deliver;
