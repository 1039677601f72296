// Around showing a work's outcome. The core keeps the outcome of a work (a
// clean, a Trash operation, a compression, a scan) for a page loaded again
// until the page has shown it: the page says so through the bridge layer's
// `shown` once the result is on the screen, so that a page whose renderer
// ends in between leaves it to the next page.
//
// Under automation only, the window defines window.__clarnTestHooks, and a
// window test may put there `holdResult`: a function whose promise every
// work's result then waits for before it is shown, so that the test can end
// the renderer after the page took an answer and before it showed it.

interface TestHooks {
  holdResult?: () => Promise<unknown>;
}

declare global {
  interface Window {
    __clarnTestHooks?: TestHooks;
  }
}

// The wait a window test puts before showing a result, or null (always, in
// a normal start).
export function resultHold(): Promise<unknown> | null {
  if (typeof window === 'undefined') return null;
  const hold = window.__clarnTestHooks?.holdResult;
  return typeof hold === 'function' ? hold() : null;
}
