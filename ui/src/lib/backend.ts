// What carries the commands and events: the window's bridge, or the
// demonstration data of a page opened in an ordinary browser.
export type Unlisten = () => void;

export interface Backend {
  readonly demo: boolean;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  // A call of the page before this one, which the core still works on or
  // has answered: the wait for its answer, or null when this page waits
  // for it already.
  follow(call: string): Promise<unknown> | null;
  // Gives an answer handed over by the core to the call waiting for it;
  // false when none waits.
  answerWaiting(call: string, envelope: unknown): boolean;
  // The id of the call whose answer `answer` (a promise of invoke or
  // follow) waits for, or null.
  callOf(answer: Promise<unknown>): string | null;
  // The page has shown the outcome of `call`: the core keeps a work's
  // outcome for a page loaded again until then.
  shown(call: string): void;
}
