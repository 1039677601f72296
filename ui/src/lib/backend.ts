// What carries the commands and events: the window's bridge, or the
// demonstration data of a page opened in an ordinary browser.
export type Unlisten = () => void;

export interface Backend {
  readonly demo: boolean;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}
