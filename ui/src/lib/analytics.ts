// Usage events of the page. They go to the core only when the window's
// bridge is there: the demonstration back end never sends anything.
import type { Api } from './api';

export type EventParams = Record<string, string | number>;

export interface Tracker {
  track(name: string, params?: EventParams): void;
}

export function createTracker(api: Pick<Api, 'demo' | 'analyticsTrack'>): Tracker {
  return {
    track(name, params) {
      if (api.demo) return;
      try {
        api.analyticsTrack(name, params ?? null).catch(() => undefined);
      } catch {
        /* a usage event must never disturb the page */
      }
    },
  };
}

function describe(reason: unknown): string {
  if (reason instanceof Error) return reason.message;
  try {
    return String(reason);
  } catch {
    return '';
  }
}

// Reports uncaught errors and unhandled rejections as `app_error`.
// Returns the function that removes both listeners.
export function installErrorReports(target: Window, tracker: Tracker): () => void {
  const onError = (ev: ErrorEvent) => {
    const message = ev.message || describe(ev.error);
    tracker.track('app_error', { description: `ui ${message}`, fatal: 0 });
  };
  const onRejection = (ev: PromiseRejectionEvent) => {
    tracker.track('app_error', { description: `ui promise ${describe(ev.reason).slice(0, 80)}`, fatal: 0 });
  };
  target.addEventListener('error', onError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
