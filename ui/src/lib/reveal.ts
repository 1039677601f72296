// Shows a path in the file manager; a failure goes to the error banner.
import type { Host } from './host';

export async function reveal(host: Pick<Host<unknown>, 'api' | 'showError'>, path: string | null): Promise<void> {
  if (!path) return;
  try {
    await host.api.reveal(path);
  } catch (reason) {
    host.showError(reason);
  }
}
