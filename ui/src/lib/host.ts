// What a feature's work needs of the page's shell: its own part of the
// state, the bridge layer, the error banner and the usage events. The shell
// gives all of it; a feature names only the part it uses, so that it never
// depends on the shell itself.
import type { EventParams } from './analytics';
import type { Api } from './api';

export interface Host<S> {
  get(): S;
  update(patch: Partial<S>): void;
  readonly api: Api;
  showError(reason: unknown): void;
  track(name: string, params?: EventParams): void;
}
